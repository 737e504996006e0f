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
void pqueue_insert(pqueue *q, int32_t e, int32_t p);
// The element must be queued.
void pqueue_remove(pqueue *q, int32_t e);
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
