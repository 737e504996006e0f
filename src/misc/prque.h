// Bucket priority queue for priorities 0 .. maxp over elements 0 .. maxe - 1,
// on its own arrays or on caller workspace, with an element count and a
// cursor that walks the queue in priority order. Each bucket lists its
// elements from the newest to the oldest. maxe marks "no element" and
// maxp + 1 "no priority".
#pragma once
#include <cstdint>

struct sysenv;

struct prque {
  sysenv *sys;
  int32_t noprio;   // maxp + 1
  int32_t maxe;
  int32_t maxp;
  int32_t cursor;   // current element of a walk, or maxe
  int32_t owns;     // 1 when the arrays belong to the queue
  int32_t *heads;   // maxp + 1 entries
  int32_t *prio;    // maxe entries; maxp + 1 when not queued
  int32_t *next;
  int32_t *prev;
  int32_t minmark;  // lowest non-empty priority, maxp + 1 when empty
  int32_t count;
};

// A queue owning its arrays; NULL when memory is short.
prque *prque_create(sysenv *sys, int32_t maxe, int32_t maxp);
// A record without arrays, for prque_attach; NULL when memory is short.
prque *prque_alloc(sysenv *sys);
// Carves the arrays from caller workspace of wsize int32 words: 1, or 0 when
// the workspace is smaller than maxp + 3 maxe + 1 words.
int32_t prque_attach(prque *q, int32_t maxe, int32_t maxp, int64_t wsize, int32_t *ws);
void prque_delete(prque **pq);
void prque_reset(prque *q);
void prque_insert(prque *q, int32_t e, int32_t p);
void prque_remove(prque *q, int32_t e);
void prque_removeinbucket(prque *q, int32_t e);
void prque_decrease(prque *q, int32_t e, int32_t amount);
void prque_increase(prque *q, int32_t e, int32_t amount);
int32_t prque_first(prque *q);
int32_t prque_firstat(prque *q, int32_t p);
int32_t prque_seek(prque *q, int32_t e);
int32_t prque_next(prque *q);
int32_t prque_nextany(prque *q);
int32_t prque_takeif(prque *q, int32_t *e, int32_t p);
int32_t prque_getcurrent(const prque *q, int32_t *e, int32_t *p);
