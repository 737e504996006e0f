// The open-node queues of the search: an indexed binary min-heap whose
// elements keep their own position through callbacks (so that any element,
// not only the top, can be deleted in O(log n)), and the node queue that keeps
// up to three such heaps over one set of nodes, one per node order.
#pragma once
#include <cstdint>

#include "cmio/mem.h"

struct node;
struct lrxi_mutexpair;

typedef int32_t (*lrxipqueue_comparefn)(void *data, void *a, void *b);
typedef void (*lrxipqueue_storefn)(void *data, void *e, int64_t position);
typedef int64_t (*lrxipqueue_readfn)(void *data, void *e);

struct lrxipqueue {
  mem *owner;
  void **storage;  // slot 0 is the top
  int64_t count;
  int64_t capacity;
  lrxipqueue_comparefn compare;  // negative when a stands nearer the top
  lrxipqueue_storefn store;      // may be null
  lrxipqueue_readfn read;
  void *comparedata, *storedata, *readdata;
};

int32_t lrxipqueue_create(mem *m, lrxipqueue **out, lrxipqueue_comparefn compare, lrxipqueue_storefn store,
                          lrxipqueue_readfn read, void *comparedata, void *storedata, void *readdata);
int32_t lrxipqueue_copy(mem *m, const lrxipqueue *src, lrxipqueue **out);
int32_t lrxipqueue_reserve(lrxipqueue *h, int64_t need);
int32_t lrxipqueue_push(lrxipqueue *h, void *e);
void *lrxipqueue_pop(lrxipqueue *h);
void *lrxipqueue_top(const lrxipqueue *h);
void lrxipqueue_remove(lrxipqueue *h, void *e);
void lrxipqueue_free(mem *m, lrxipqueue **ph);

// Node orders: 0 best bound, 1 best estimate, 2 depth first.
struct nodepqueue {
  lrxipqueue *heaps[3];
  int32_t slot[3];  // -1 until enabled, then the number of orders enabled before
  int32_t numorders;
  int64_t seed;
};

int32_t nodepqueue_create(mem *m, nodepqueue **out, int64_t seed);
int32_t lrxipqueue_addorder(nodepqueue *q, mem *m, int32_t order);
inline int32_t nodepqueue_getslot(const nodepqueue *q, int32_t order) { return q->slot[order]; }
inline int32_t nodepqueue_hasorder(const nodepqueue *q, int32_t order) { return q->heaps[order] != nullptr; }
node *nodepqueue_top(const nodepqueue *q, int32_t order);
int32_t nodepqueue_push(nodepqueue *q, node *n);
void nodepqueue_remove(nodepqueue *q, node *n);
node *nodepqueue_poptop(nodepqueue *q, int32_t order);
int32_t nodepqueue_compare(const node *a, const node *b, int64_t seed, int32_t order);
int64_t nodepqueue_count(const nodepqueue *q);  // nodes queued (order-0 heap size)
// The order-0 tie-break key of a node: reproducible for one seed.
uint32_t nodepqueue_tiekey(const node *n, int64_t seed);
void nodepqueue_free(mem *m, lrxi_mutexpair *mx, nodepqueue **pq);
