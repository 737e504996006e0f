// Bucket priority queue over caller arrays.
#include "misc/pqueue.h"

#include "cpub/sysenv.h"

void pqueue_init(sysenv *sys, int32_t end, int32_t nbuckets, int32_t *heads, int32_t *inq, int32_t *prio,
                 int32_t *prev, int32_t *next, pqueue *q) {
  q->sys = sys;
  q->end = end;
  q->nbuckets = nbuckets;
  q->heads = heads;
  q->inq = inq;
  q->prio = prio;
  q->prev = prev;
  q->next = next;
  // Only the heads need filling here; prio, prev and next of an element are written when it is
  // inserted. The inq array is not cleared, so the caller must supply it zeroed.
  for (int32_t p = 0; p < nbuckets; p++) heads[p] = end;
  q->ovhead = end;
  q->minmark = 0;
}

void pqueue_fail(pqueue *q, int32_t e, int32_t p) {
  if (p < 0) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "e: %d p: %d<0", e, p);
  sysenv_assert(q->sys, __FILE__, __LINE__, 0);
  __builtin_unreachable();  // a failed assertion does not return
}

void pqueue_decrease(pqueue *q, int32_t e, int32_t amount) {
  if (!q->inq[e]) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "!pque->inq[e]");
  if (amount > q->prio[e]) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "dec>pque->p[e]");
  // The old priority must still be in prio at this point, since the insertion uses it to find the
  // list to unlink from.
  pqueue_insert(q, e, q->prio[e] - amount);
}

void pqueue_increase(pqueue *q, int32_t e, int32_t amount) {
  if (!q->inq[e]) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "%s", "");
  // Summed in 64 bits so that the range check sees the true value rather than a wrapped one.
  int64_t p = (int64_t)q->prio[e] + amount;
  SYSENV_ASSERT(q->sys, p <= INT32_MAX);
  pqueue_insert(q, e, (int32_t)p);
}

int32_t pqueue_getmin(pqueue *q, int32_t *e, int32_t *p) {
  // Insertion lowers minmark whenever needed, so the buckets below it are empty and the scan may
  // start there.
  for (int32_t b = q->minmark; b < q->nbuckets; b++) {
    if (q->heads[b] != q->end) {
      q->minmark = b;
      *e = q->heads[b];
      *p = b;
      return 1;
    }
  }
  // Overflow priorities are all at least nbuckets, so that list matters only once every bucket is
  // empty.
  if (q->ovhead == q->end) return 0;
  int32_t best = q->ovhead;
  // The list is unsorted and must be read in full; on equal priorities the strict comparison keeps
  // the newest element.
  for (int32_t x = q->next[best]; x != q->end; x = q->next[x])
    if (q->prio[x] < q->prio[best]) best = x;
  if (q->prio[best] < q->minmark) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "p error");
  // The mark is now at least nbuckets, so the next call skips the bucket scan unless an insertion
  // lowers it.
  q->minmark = q->prio[best];
  *e = best;
  *p = q->prio[best];
  return 1;
}

int32_t pqueue_firstinbucket(const pqueue *q, int32_t p, int32_t *e) {
  if (p < 0 || p >= q->nbuckets || q->heads[p] == q->end) return 0;
  *e = q->heads[p];
  return 1;
}

int32_t pqueue_firstoverflow(const pqueue *q, int32_t *e) {
  if (q->ovhead == q->end) return 0;
  *e = q->ovhead;
  return 1;
}

// Stays within one bucket or the overflow list; 0 means its end, not that the queue is exhausted.
int32_t pqueue_next(const pqueue *q, int32_t e, int32_t *out) {
  if (q->next[e] == q->end) return 0;
  *out = q->next[e];
  return 1;
}

int32_t pqueue_prev(const pqueue *q, int32_t e, int32_t *out) {
  if (q->prev[e] == q->end) return 0;
  *out = q->prev[e];
  return 1;
}

int32_t pqueue_isqueued(const pqueue *q, int32_t e) { return q->inq[e]; }

int32_t pqueue_getpriority(const pqueue *q, int32_t e, int32_t *p) {
  *p = q->prio[e];
  return q->inq[e];
}
