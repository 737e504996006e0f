// Bucket priority queue over caller arrays: one bucket per priority below the
// bucket count and one unsorted overflow list for every larger priority.
// Elements are 0 .. end - 1; the value end marks the absence of an element.
// Each bucket lists its elements from the newest to the oldest.
#pragma once
#include <cstdint>

struct sysenv;

struct pqueue {
  sysenv *sys;
  int32_t end;        // the number of elements; marks "no element"
  int32_t nbuckets;   // priorities 0 .. nbuckets - 1 have a bucket of their own
  int32_t *heads;     // first element of each bucket, or end
  int32_t *inq;       // 1 while the element is queued; all 0 at set-up
  int32_t *prio;      // priority of a queued element
  int32_t *prev;      // previous element in its bucket or list, or end
  int32_t *next;      // next element in its bucket or list, or end
  int32_t minmark;    // no queued priority lies below it
  int32_t ovhead;     // first element of the overflow list, or end
};

void pqueue_init(sysenv *sys, int32_t end, int32_t nbuckets, int32_t *heads, int32_t *inq, int32_t *prio,
                 int32_t *prev, int32_t *next, pqueue *q);
// The fatal stop of a negative priority (p < 0) or of an element out of
// range or, for a removal, not queued.
[[noreturn]] void pqueue_fail(pqueue *q, int32_t e, int32_t p);

// Insert and remove are inline: the orderings call them once per neighbour
// and step.

// Takes a queued element out of its bucket or list; its fields keep their values.
inline void pqueue_unlink(pqueue *q, int32_t e) {
  int32_t p = q->prio[e], pv = q->prev[e], nx = q->next[e];
  if (pv != q->end) {
    q->next[pv] = nx;
  } else if (p < q->nbuckets) {
    q->heads[p] = nx;
  } else {
    q->ovhead = nx;
  }
  if (nx != q->end) q->prev[nx] = pv;
}

// Queues e with priority p at the head of its bucket (moving it when queued).
inline void pqueue_insert(pqueue *q, int32_t e, int32_t p) {
  if (p < 0 || e < 0 || e >= q->end) pqueue_fail(q, e, p);
  if (p < q->minmark) q->minmark = p;
  if (q->inq[e]) pqueue_unlink(q, e);
  q->inq[e] = 1;
  q->prio[e] = p;
  q->prev[e] = q->end;
  int32_t *head = p < q->nbuckets ? &q->heads[p] : &q->ovhead;
  q->next[e] = *head;
  if (*head != q->end) q->prev[*head] = e;
  *head = e;
}

// The element must be queued.
inline void pqueue_remove(pqueue *q, int32_t e) {
  // Unlinking an element that is not queued would corrupt the lists.
  if (e < 0 || e >= q->end || !q->inq[e]) pqueue_fail(q, e, 0);
  pqueue_unlink(q, e);
  q->inq[e] = 0;
  q->prio[e] = 0;
  q->prev[e] = 0;
  q->next[e] = 0;
}
void pqueue_decrease(pqueue *q, int32_t e, int32_t amount);
void pqueue_increase(pqueue *q, int32_t e, int32_t amount);
// 1 and an element of lowest priority (it stays queued); 0 when empty.
int32_t pqueue_getmin(pqueue *q, int32_t *e, int32_t *p);
int32_t pqueue_firstinbucket(const pqueue *q, int32_t p, int32_t *e);
int32_t pqueue_firstoverflow(const pqueue *q, int32_t *e);
int32_t pqueue_next(const pqueue *q, int32_t e, int32_t *out);
int32_t pqueue_prev(const pqueue *q, int32_t e, int32_t *out);
int32_t pqueue_isqueued(const pqueue *q, int32_t e);
int32_t pqueue_getpriority(const pqueue *q, int32_t e, int32_t *p);
