// Bucket priority queue over caller arrays: one bucket per priority below the
// bucket count and one unsorted overflow list for every larger priority.
// Elements are 0 .. end - 1; the value end marks the absence of an element.
// Each bucket lists its elements from the newest to the oldest. The four
// fields of an element lie together in one record (rec[4 e .. 4 e + 3]):
// an insertion touches one cache line per element instead of four.
#pragma once
#include <cstdint>

struct sysenv;

struct pqueue {
  sysenv *sys;
  int32_t end;        // the number of elements; marks "no element"
  int32_t nbuckets;   // priorities 0 .. nbuckets - 1 have a bucket of their own
  int32_t *heads;     // first element of each bucket, or end
  int32_t *rec;       // per element: in-queue flag, priority, previous and next element (or end)
  int32_t minmark;    // no queued priority lies below it
  int32_t ovhead;     // first element of the overflow list, or end
};

// The fields of element e: 1 while queued, its priority, the previous and
// the next element in its bucket or list (end: none).
inline int32_t &pqueue_inq(const pqueue *q, int32_t e) { return q->rec[4 * (int64_t)e]; }
inline int32_t &pqueue_prio(const pqueue *q, int32_t e) { return q->rec[4 * (int64_t)e + 1]; }
inline int32_t &pqueue_prevof(const pqueue *q, int32_t e) { return q->rec[4 * (int64_t)e + 2]; }
inline int32_t &pqueue_nextof(const pqueue *q, int32_t e) { return q->rec[4 * (int64_t)e + 3]; }

// heads: nbuckets ints; rec: 4 end ints, cleared here (nothing queued).
void pqueue_init(sysenv *sys, int32_t end, int32_t nbuckets, int32_t *heads, int32_t *rec, pqueue *q);
// The fatal stop of a negative priority (p < 0) or of an element out of
// range or, for a removal, not queued.
[[noreturn]] void pqueue_fail(pqueue *q, int32_t e, int32_t p);

// Insert and remove are inline: the orderings call them once per neighbour
// and step.

// Takes a queued element out of its bucket or list; its fields keep their values.
inline void pqueue_unlink(pqueue *q, int32_t e) {
  int32_t p = pqueue_prio(q, e), pv = pqueue_prevof(q, e), nx = pqueue_nextof(q, e);
  if (pv != q->end) {
    pqueue_nextof(q, pv) = nx;
  } else if (p < q->nbuckets) {
    q->heads[p] = nx;
  } else {
    q->ovhead = nx;
  }
  if (nx != q->end) pqueue_prevof(q, nx) = pv;
}

// Queues e with priority p at the head of its bucket (moving it when queued).
inline void pqueue_insert(pqueue *q, int32_t e, int32_t p) {
  if (p < 0 || e < 0 || e >= q->end) pqueue_fail(q, e, p);
  if (p < q->minmark) q->minmark = p;
  if (pqueue_inq(q, e)) pqueue_unlink(q, e);
  pqueue_inq(q, e) = 1;
  pqueue_prio(q, e) = p;
  pqueue_prevof(q, e) = q->end;
  int32_t *head = p < q->nbuckets ? &q->heads[p] : &q->ovhead;
  pqueue_nextof(q, e) = *head;
  if (*head != q->end) pqueue_prevof(q, *head) = e;
  *head = e;
}

// The element must be queued.
inline void pqueue_remove(pqueue *q, int32_t e) {
  // Unlinking an element that is not queued would corrupt the lists.
  if (e < 0 || e >= q->end || !pqueue_inq(q, e)) pqueue_fail(q, e, 0);
  pqueue_unlink(q, e);
  pqueue_inq(q, e) = 0;
  pqueue_prio(q, e) = 0;
  pqueue_prevof(q, e) = 0;
  pqueue_nextof(q, e) = 0;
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
