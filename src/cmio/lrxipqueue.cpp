/*
 * Keeps search nodes in one or two heaps at once, so that the best node under one order can also
 * leave the other heap without a scan. The generic heap handles its elements as bare pointers and
 * reports each move through the store callback; the node layer supplies callbacks that write the
 * position into the node itself. Pushing and removing go through each enabled heap, so the heaps
 * hold the same nodes. Order 0 is enabled at creation, and counting and freeing rely on its heap.
 * A second order must be added before the first push, since a new heap starts empty.
 */
#include "cmio/lrxipqueue.h"

#include "cmio/noderec.h"

// Storage, count and capacity are not set here: the heap relies on the allocation being zeroed,
// and the first push then makes the array.
int32_t lrxipqueue_create(mem *m, lrxipqueue **out, lrxipqueue_comparefn compare, lrxipqueue_storefn store,
                          lrxipqueue_readfn read, void *comparedata, void *storedata, void *readdata) {
  lrxipqueue *h = nullptr;
  *out = nullptr;
  if (MEM_ALLOCARRAY(m, h, 1)) return 1;
  h->owner = m;
  h->compare = compare;
  h->store = store;
  h->read = read;
  h->comparedata = comparedata;
  h->storedata = storedata;
  h->readdata = readdata;
  *out = h;
  return 0;
}

// Duplicates the array of pointers, not the elements. Callbacks and their data are shared too, so
// both heaps record positions in the same place.
int32_t lrxipqueue_copy(mem *m, const lrxipqueue *src, lrxipqueue **out) {
  lrxipqueue *h = nullptr;
  if (lrxipqueue_create(m, &h, src->compare, src->store, src->read, src->comparedata, src->storedata,
                        src->readdata))
    return 1;
  if (src->capacity > 0 && MEM_DUPARRAY(m, h->storage, src->storage, src->capacity)) {
    lrxipqueue_free(m, &h);
    return 1;
  }
  h->count = src->count;
  h->capacity = src->capacity;
  *out = h;
  return 0;
}

int32_t lrxipqueue_reserve(lrxipqueue *h, int64_t need) {
  if (h->capacity >= need) return 0;
  // Single pushes from empty give capacities 1, 2, 4, 8; a need above the double is met exactly.
  int64_t cap = 2 * h->capacity > need ? 2 * h->capacity : need;
  void **p = h->storage;
  if (MEM_RESIZEARRAY(h->owner, p, cap)) return 1;
  h->storage = p;
  h->capacity = cap;
  return 0;
}

static inline void place(lrxipqueue *h, void *e, int64_t i) {
  h->storage[i] = e;
  if (h->store) h->store(h->storedata, e, i);
}

int32_t lrxipqueue_push(lrxipqueue *h, void *e) {
  if (lrxipqueue_reserve(h, h->count + 1)) return 1;
  int64_t i = h->count++;
  while (i > 0) {
    // The parent slot: 5 and 6 both give 2. Parents move down into the gap, and e is written once,
    // when its slot is known.
    const int64_t up = (i + 1) / 2 - 1;
    if (h->compare(h->comparedata, e, h->storage[up]) >= 0) break;  // equal stays below
    place(h, h->storage[up], i);
    i = up;
  }
  place(h, e, i);
  return 0;
}

void *lrxipqueue_top(const lrxipqueue *h) { return h->count > 0 ? h->storage[0] : nullptr; }

void *lrxipqueue_pop(lrxipqueue *h) {
  if (h->count == 0) return nullptr;
  void *top = h->storage[0];
  const int64_t n = --h->count;
  if (n > 0) {
    void *last = h->storage[n];
    int64_t a = 0;
    if (n >= 2) {
      // Only slots below n / 2 have a child: with n = 5 these are 0 and 1, so reaching slot 2 ends
      // the descent.
      while (a < n / 2) {
        int64_t c = 2 * a + 1;
        // The right child exists only below the count: the slot at the count
        // still holds the element being sifted.
        if (c + 1 < n && h->compare(h->comparedata, h->storage[c + 1], h->storage[c]) < 0) c++;
        if (h->compare(h->comparedata, last, h->storage[c]) < 1) break;
        place(h, h->storage[c], a);
        a = c;
      }
    }
    place(h, last, a);
  }
  if (h->store) h->store(h->storedata, top, -1);
  return top;
}

// Needs e to be in this heap and both store and read to be set, because the slot comes from the
// position last stored.
void lrxipqueue_remove(lrxipqueue *h, void *e) {
  int64_t i = h->read(h->readdata, e);
  // Up to the top without comparisons, then out as the top.
  while (i > 0) {
    const int64_t up = (i + 1) / 2 - 1;
    place(h, h->storage[up], i);
    i = up;
  }
  place(h, e, 0);
  lrxipqueue_pop(h);
}

void lrxipqueue_free(mem *m, lrxipqueue **ph) {
  if (!ph || !*ph) return;
  MEM_FREE(m, (*ph)->storage);
  MEM_FREE(m, *ph);
}

// ---- node orders ----

static constexpr uint64_t TIE_A = 1103515245ull;
static constexpr uint64_t TIE_C = 0xF1CC6EFDE8CA764Cull;  // 12345 A^2 + 12346 A + 12345

// Unsigned arithmetic lets negative fields and overflow wrap predictably. The key lies in 0 to
// 32765, so different nodes can share one.
uint32_t nodepqueue_tiekey(const node *n, int64_t seed) {
  uint64_t h = (uint64_t)seed + (uint64_t)(int64_t)n->depth;
  h = h * TIE_A + (uint64_t)(int64_t)n->branchvar;
  h = h * TIE_A + (uint64_t)(int64_t)n->branchdir;
  h = h * TIE_A + TIE_C;
  return (uint32_t)(h >> 16) % 32766u;
}

// A node without a valid bound goes first, then the lower bound, the larger branchdir and the
// smaller estimate, the last only if both are valid. Distinct nodes never compare equal.
static int32_t bestbound(const node *a, const node *b, int64_t seed) {
  if (a == b) return 0;
  if (!a->lbvalid) return -1;
  if (!b->lbvalid) return 1;
  if (a->lowerbound < b->lowerbound) return -1;
  if (a->lowerbound > b->lowerbound) return 1;
  if (a->branchdir != b->branchdir) return a->branchdir > b->branchdir ? -1 : 1;
  if (a->estvalid && b->estvalid) {
    if (a->estimate < b->estimate) return -1;
    if (a->estimate > b->estimate) return 1;
  }
  return nodepqueue_tiekey(a, seed) < nodepqueue_tiekey(b, seed) ? -1 : 1;
}

static int32_t bestestimate(const node *a, const node *b) {
  if (a == b) return 0;
  if (a->estvalid && b->estvalid) {
    if (a->estimate < b->estimate) return -1;
    if (a->estimate > b->estimate) return 1;
  }
  if (a->branchdir > b->branchdir) return -1;
  return 1;
}

static int32_t depthfirst(const node *a, const node *b) {
  if (a->depth != b->depth) return a->depth > b->depth ? -1 : 1;
  if (a->preferred != b->preferred) return a->preferred > b->preferred ? -1 : 1;
  return 0;
}

int32_t nodepqueue_compare(const node *a, const node *b, int64_t seed, int32_t order) {
  switch (order) {
    case 0: return bestbound(a, b, seed);
    case 1: return bestestimate(a, b);
    case 2: return depthfirst(a, b);
    default: return 0;
  }
}

template <int32_t K>
static int32_t compareorder(void *data, void *a, void *b) {
  return nodepqueue_compare(static_cast<node *>(a), static_cast<node *>(b), *static_cast<int64_t *>(data), K);
}
// The index into qpos is the slot, not the order: if order 2 is enabled right after order 0, its
// positions go to qpos[1].
template <int32_t K>
static void storepos(void *data, void *e, int64_t pos) {
  static_cast<node *>(e)->qpos[static_cast<nodepqueue *>(data)->slot[K]] = pos;
}
template <int32_t K>
static int64_t readpos(void *data, void *e) {
  return static_cast<node *>(e)->qpos[static_cast<nodepqueue *>(data)->slot[K]];
}

static const lrxipqueue_comparefn COMPARES[3] = {compareorder<0>, compareorder<1>, compareorder<2>};
static const lrxipqueue_storefn STORES[3] = {storepos<0>, storepos<1>, storepos<2>};
static const lrxipqueue_readfn READS[3] = {readpos<0>, readpos<1>, readpos<2>};

int32_t lrxipqueue_addorder(nodepqueue *q, mem *m, int32_t order) {
  if (q->heaps[order]) return 0;
  // A node keeps two heap positions: a queue serves order 0 and one more.
  if (q->numorders >= 2) return MIO_STATUS_INTERNAL;
  if (lrxipqueue_create(m, &q->heaps[order], COMPARES[order], STORES[order], READS[order], &q->seed, q, q))
    return 1;
  q->slot[order] = q->numorders++;
  return 0;
}

int32_t nodepqueue_create(mem *m, nodepqueue **out, int64_t seed) {
  nodepqueue *q = nullptr;
  *out = nullptr;
  if (MEM_ALLOCARRAY(m, q, 1)) return 1;
  for (int32_t k = 0; k < 3; k++) q->slot[k] = -1;
  q->seed = seed;
  if (lrxipqueue_addorder(q, m, 0)) {
    MEM_FREE(m, q);
    return 1;
  }
  *out = q;
  return 0;
}

// The order must be enabled, as a null heap would be dereferenced.
node *nodepqueue_top(const nodepqueue *q, int32_t order) {
  return static_cast<node *>(lrxipqueue_top(q->heaps[order]));
}

int64_t nodepqueue_count(const nodepqueue *q) { return q->heaps[0]->count; }

int32_t nodepqueue_push(nodepqueue *q, node *n) {
  for (int32_t k = 0; k < 3; k++) {
    lrxipqueue *h = q->heaps[k];
    if (!h) continue;
    // Room is reserved first, so the push below cannot fail. If reserving fails, the node is taken
    // back out of the earlier heaps and stays with the caller.
    if (lrxipqueue_reserve(h, h->count + 1)) {
      for (int32_t j = 0; j < k; j++)
        if (q->heaps[j]) lrxipqueue_remove(q->heaps[j], n);
      return 1;
    }
    lrxipqueue_push(h, n);
  }
  return 0;
}

void nodepqueue_remove(nodepqueue *q, node *n) {
  for (int32_t k = 0; k < 3; k++)
    if (q->heaps[k]) lrxipqueue_remove(q->heaps[k], n);
}

node *nodepqueue_poptop(nodepqueue *q, int32_t order) {
  node *n = nodepqueue_top(q, order);
  if (n) nodepqueue_remove(q, n);
  return n;
}

void nodepqueue_free(mem *m, lrxi_mutexpair *mx, nodepqueue **pq) {
  if (!pq || !*pq) return;
  nodepqueue *q = *pq;
  // Every queued node goes with the heaps: they are discarded in storage
  // order, without the sifting of a pop each.
  lrxipqueue *h = q->heaps[0];
  // Walking one heap reaches each node once; the other heap holds the same pointers, and freeing
  // it does not read them.
  for (int64_t i = h->count; i-- > 0;) {
    auto *n = static_cast<node *>(h->storage[i]);
    node_discard(&n, m, mx);
  }
  for (int32_t k = 0; k < 3; k++) lrxipqueue_free(m, &q->heaps[k]);
  MEM_FREE(m, *pq);
}
