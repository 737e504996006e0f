// Bucket priority queue over caller arrays.
#include "misc/pqueue.h"

#include <cstring>

#include "cpub/sysenv.h"

void pqueue_init(sysenv *sys, int32_t end, int32_t nbuckets, int32_t *heads, int32_t *rec, pqueue *q) {
  q->sys = sys;
  q->end = end;
  q->nbuckets = nbuckets;
  q->heads = heads;
  q->rec = rec;
  if (end > 0) memset(rec, 0, sizeof(int32_t) * 4 * (size_t)end);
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
  if (!pqueue_inq(q, e)) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "!pque->inq[e]");
  if (amount > pqueue_prio(q, e)) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "dec>pque->p[e]");
  pqueue_insert(q, e, pqueue_prio(q, e) - amount);
}

void pqueue_increase(pqueue *q, int32_t e, int32_t amount) {
  if (!pqueue_inq(q, e)) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "%s", "");
  int64_t p = (int64_t)pqueue_prio(q, e) + amount;
  SYSENV_ASSERT(q->sys, p <= INT32_MAX);
  pqueue_insert(q, e, (int32_t)p);
}

int32_t pqueue_getmin(pqueue *q, int32_t *e, int32_t *p) {
  for (int32_t b = q->minmark; b < q->nbuckets; b++) {
    if (q->heads[b] != q->end) {
      q->minmark = b;
      *e = q->heads[b];
      *p = b;
      return 1;
    }
  }
  if (q->ovhead == q->end) return 0;
  int32_t best = q->ovhead;
  for (int32_t x = pqueue_nextof(q, best); x != q->end; x = pqueue_nextof(q, x))
    if (pqueue_prio(q, x) < pqueue_prio(q, best)) best = x;
  if (pqueue_prio(q, best) < q->minmark) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "p error");
  q->minmark = pqueue_prio(q, best);
  *e = best;
  *p = pqueue_prio(q, best);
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

int32_t pqueue_next(const pqueue *q, int32_t e, int32_t *out) {
  if (pqueue_nextof(q, e) == q->end) return 0;
  *out = pqueue_nextof(q, e);
  return 1;
}

int32_t pqueue_prev(const pqueue *q, int32_t e, int32_t *out) {
  if (pqueue_prevof(q, e) == q->end) return 0;
  *out = pqueue_prevof(q, e);
  return 1;
}

int32_t pqueue_isqueued(const pqueue *q, int32_t e) { return pqueue_inq(q, e); }

int32_t pqueue_getpriority(const pqueue *q, int32_t e, int32_t *p) {
  *p = pqueue_prio(q, e);
  return pqueue_inq(q, e);
}
