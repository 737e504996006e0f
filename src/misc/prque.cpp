// Bucket priority queue with a cursor.
#include "misc/prque.h"

#include "cpub/sysenv.h"

namespace {
// Workspace given to prque_attach stays the caller's and is only forgotten. Clearing the pointers
// and owns lets the record take new arrays afterwards.
void freearrays(prque *q) {
  if (q->owns) {
    if (q->heads) sysenv_free(q->sys, __FILE__, __LINE__, q->heads);
    if (q->prio) sysenv_free(q->sys, __FILE__, __LINE__, q->prio);
    if (q->next) sysenv_free(q->sys, __FILE__, __LINE__, q->next);
    if (q->prev) sysenv_free(q->sys, __FILE__, __LINE__, q->prev);
  }
  q->heads = q->prio = q->next = q->prev = nullptr;
  q->owns = 0;
}

// Head of the first non-empty bucket above priority p, or maxe.
int32_t nextbucket(const prque *q, int32_t p) {
  for (int32_t b = p + 1; b <= q->maxp; b++)
    if (q->heads[b] != q->maxe) return q->heads[b];
  return q->maxe;
}

// Shared by both removals; inbucket keeps a walk inside the element's bucket.
void removeelement(prque *q, int32_t e, bool inbucket) {
  if (e < 0 || e >= q->maxe) sysenv_assert(q->sys, __FILE__, __LINE__, 0);
  int32_t p = q->prio[e];
  // Removing an element that is not queued does nothing, so callers need not test first.
  if (p == q->noprio) return;
  if (!inbucket && q->count < 1) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "Neg. ele");
  q->count--;
  // The cursor must leave e before the links are reset, or the walk would lose its place. It moves
  // to the successor, so a caller that removes the current element should not also advance.
  if (q->cursor == e) {
    if (inbucket) {
      // At the end of the bucket this gives maxe, which ends the walk there instead of carrying it
      // into a higher priority.
      q->cursor = q->next[e];
    } else if (q->count == 0) {
      q->cursor = q->maxe;
    } else {
      // The search starts above p, so it is unaffected by e still being linked in its own bucket.
      q->cursor = q->next[e] != q->maxe ? q->next[e] : nextbucket(q, p);
    }
  }
  int32_t pv = q->prev[e], nx = q->next[e];
  if (pv != q->maxe) {
    q->next[pv] = nx;
  } else {
    q->heads[p] = nx;
  }
  if (nx != q->maxe) q->prev[nx] = pv;
  q->next[e] = q->maxe;
  q->prev[e] = q->maxe;
  q->prio[e] = q->noprio;
  // The minimum can change only when its own bucket runs empty. With elements at 2 and 5, removing
  // the last one at 2 scans 3, 4, 5 and sets minmark to 5; with nothing left it stays at maxp + 1.
  if (q->heads[p] == q->maxe && p == q->minmark) {
    q->minmark = q->noprio;
    if (q->count > 0) {
      for (int32_t b = p + 1; b <= q->maxp; b++) {
        if (q->heads[b] != q->maxe) {
          q->minmark = b;
          break;
        }
      }
    }
  }
}
}  // namespace

prque *prque_alloc(sysenv *sys) {
  prque *q = SYSENV_CALLOC(sys, prque, 1);
  if (q) q->sys = sys;
  return q;
}

prque *prque_create(sysenv *sys, int32_t maxe, int32_t maxp) {
  if (maxe < 0 || maxp < 0) return nullptr;
  prque *q = prque_alloc(sys);
  if (!q) return nullptr;
  q->maxe = maxe;
  q->maxp = maxp;
  q->noprio = maxp + 1;
  q->owns = 1;
  // At least one entry each, so that an empty element range still gets arrays.
  int64_t ne = maxe > 0 ? maxe : 1;
  q->heads = SYSENV_CALLOC(sys, int32_t, (int64_t)maxp + 1);
  q->prio = SYSENV_CALLOC(sys, int32_t, ne);
  q->next = SYSENV_CALLOC(sys, int32_t, ne);
  q->prev = SYSENV_CALLOC(sys, int32_t, ne);
  if (!q->heads || !q->prio || !q->next || !q->prev) {
    prque_delete(&q);
    return nullptr;
  }
  // The reset fills the arrays with the maxe and maxp + 1 marks, so maxe, maxp and noprio must be
  // set before it.
  prque_reset(q);
  return q;
}

int32_t prque_attach(prque *q, int32_t maxe, int32_t maxp, int64_t wsize, int32_t *ws) {
  q->maxe = maxe;
  q->maxp = maxp;
  // Computed in 64 bits, as three times maxe may exceed int32.
  if (maxe < 0 || maxp < 0 || wsize < (int64_t)maxp + 3 * (int64_t)maxe + 1) return 0;
  SYSENV_ASSERT(q->sys, ws != nullptr);
  freearrays(q);
  q->noprio = maxp + 1;
  q->heads = ws;
  // The arrays lie back to back: with maxp 3 and maxe 5, heads takes words 0 to 3, prio starts at
  // 4, next at 9 and prev at 14, 19 words in all.
  q->prio = ws + (int64_t)maxp + 1;
  q->next = q->prio + maxe;
  q->prev = q->next + maxe;
  q->owns = 0;
  prque_reset(q);
  return 1;
}

void prque_delete(prque **pq) {
  if (!pq || !*pq) return;
  prque *q = *pq;
  freearrays(q);
  sysenv_free(q->sys, __FILE__, __LINE__, q);
  *pq = nullptr;
}

// Empties the queue without touching ownership. It visits all buckets and elements, so its cost is
// maxp + maxe however few are queued.
void prque_reset(prque *q) {
  for (int32_t p = 0; p <= q->maxp; p++) q->heads[p] = q->maxe;
  for (int32_t e = 0; e < q->maxe; e++) {
    q->next[e] = q->maxe;
    q->prev[e] = q->maxe;
    q->prio[e] = q->noprio;
  }
  q->count = 0;
  q->minmark = q->noprio;
  q->cursor = q->maxe;
}

// Also serves as the move of a queued element, which goes to the head of bucket p even when its
// priority is unchanged.
void prque_insert(prque *q, int32_t e, int32_t p) {
  if (e < 0 || e >= q->maxe || p < 0 || p > q->maxp)
    sysenv_fatalerror(q->sys, __FILE__, __LINE__, "0 <= e=%d <= maxe=%d  && 0 <= p=%d <= maxp=%d\n", e, q->maxe, p,
                      q->maxp);
  const int32_t old = q->prio[e], none = q->maxe;
  if (old != q->noprio && q->cursor == e) {
    // Here e is the current element, so the full removal is used for its cursor step: the walk
    // goes on from e's old successor and does not follow e to its new place.
    removeelement(q, e, false);
  } else if (old != q->noprio) {
    // A move to another priority, the walk elsewhere: the element is unlinked
    // as a removal does it, and a minimum bucket it empties is looked for
    // above it only up to p, where the element is about to go.
    if (q->count < 1) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "Neg. ele");
    q->count--;
    const int32_t pv = q->prev[e], nx = q->next[e];
    if (pv != none) {
      q->next[pv] = nx;
    } else {
      q->heads[old] = nx;
    }
    if (nx != none) q->prev[nx] = pv;
    if (q->heads[old] == none && old == q->minmark) {
      q->minmark = q->noprio;
      // If no bucket below p is occupied, minmark keeps maxp + 1 and the last line of the function
      // sets it to p. Moving the only element of bucket 2 to 7 checks 3 to 6: an element at 5
      // makes 5 the minimum, otherwise it becomes 7.
      for (int32_t b = old + 1; b < p; b++) {
        if (q->heads[b] != none) {
          q->minmark = b;
          break;
        }
      }
    }
  }
  // Balances the decrement made when a queued element was unlinked, so a move leaves the count
  // unchanged.
  q->count++;
  q->prio[e] = p;
  q->prev[e] = q->maxe;
  q->next[e] = q->heads[p];
  if (q->heads[p] != q->maxe) q->prev[q->heads[p]] = e;
  q->heads[p] = e;
  if (p < q->minmark) q->minmark = p;
}

void prque_remove(prque *q, int32_t e) { removeelement(q, e, false); }

void prque_removeinbucket(prque *q, int32_t e) { removeelement(q, e, true); }

void prque_decrease(prque *q, int32_t e, int32_t amount) {
  SYSENV_ASSERT(q->sys, e >= 0 && e < q->maxe);
  prque_insert(q, e, q->prio[e] - amount);
}

void prque_increase(prque *q, int32_t e, int32_t amount) {
  SYSENV_ASSERT(q->sys, e >= 0 && e < q->maxe);
  int64_t p = (int64_t)q->prio[e] + amount;
  // Capped so that the cast cannot wrap; the insertion then checks the value against maxp.
  prque_insert(q, e, p > INT32_MAX ? INT32_MAX : (int32_t)p);
}

int32_t prque_first(prque *q) {
  // minmark and count must agree on emptiness; a mismatch means the bookkeeping is broken and is
  // fatal.
  if (q->minmark == q->noprio) {
    if (q->count != 0) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "%s", "");
    q->cursor = q->maxe;
    return 0;
  }
  if (q->count <= 0) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "%s", "");
  q->cursor = q->heads[q->minmark];
  return 1;
}

// When the bucket is empty the cursor stays where it was, so test the result before reading the
// current element.
int32_t prque_firstat(prque *q, int32_t p) {
  if (p < 0 || p > q->maxp)
    sysenv_fatalerror(q->sys, __FILE__, __LINE__, "p is out of bound. p: %d maxp: %d\n", p, q->maxp);
  if (q->heads[p] == q->maxe) return 0;
  q->cursor = q->heads[p];
  return 1;
}

int32_t prque_seek(prque *q, int32_t e) {
  if (e < 0 || e >= q->maxe) sysenv_fatalerror(q->sys, __FILE__, __LINE__, "%s", "");
  if (q->prio[e] == q->noprio) return 0;
  q->cursor = e;
  return 1;
}

// The result tells that there was a current element to leave, not that another follows: stepping
// off the last one returns 1 with the cursor at maxe. Use prque_getcurrent to learn whether the
// walk goes on.
int32_t prque_next(prque *q) {
  if (q->cursor == q->maxe) return 0;
  q->cursor = q->next[q->cursor];
  return 1;
}

int32_t prque_nextany(prque *q) {
  if (q->cursor == q->maxe) return 0;
  int32_t c = q->cursor;
  // At the end of a bucket the walk continues with the next occupied higher priority, where
  // prque_next would stop.
  q->cursor = q->next[c] != q->maxe ? q->next[c] : nextbucket(q, q->prio[c]);
  return 1;
}

// Hands out the current element and steps on inside its bucket, but leaves the element queued. The
// caller may then remove or move it without disturbing the cursor.
int32_t prque_takeif(prque *q, int32_t *e, int32_t p) {
  if (q->cursor == q->maxe || q->prio[q->cursor] != p) return 0;
  *e = q->cursor;
  q->cursor = q->next[q->cursor];
  return 1;
}

int32_t prque_getcurrent(const prque *q, int32_t *e, int32_t *p) {
  if (q->cursor == q->maxe) return 0;
  *e = q->cursor;
  *p = q->prio[q->cursor];
  return 1;
}
