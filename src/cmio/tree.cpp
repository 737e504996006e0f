/*
 * Moves node pointers between a job's two lists and its queue, and picks the best node over all
 * three. A step takes a node with tree_takenode, which redistributes the lists around it, and ends
 * with tree_finishnode, which holds the node back as the last one until a later finish or clear.
 * Taking or removing a node only unlinks it; the finish and clear paths are what discard nodes.
 */
#include "cmio/tree.h"

#include "cmio/noderec.h"

int32_t tree_create(mem *m, const set *s, int32_t job, tree **out) {
  tree *t = nullptr;
  *out = nullptr;
  if (MEM_ALLOCARRAY(m, t, 1)) return 1;
  t->settings = s;
  t->job = job;
  if (nodepqueue_create(m, &t->queue, s->seed) || ptrarray_create(m, &t->children) ||
      ptrarray_create(m, &t->kept)) {
    tree_free(m, nullptr, &t);
    return 1;
  }
  *out = t;
  return 0;
}

static void discardlist(ptrarray *a, mem *m, lrxi_mutexpair *mx) {
  // A null list counts as empty, as does a null queue in tree_clear, so a partly built tree can be
  // passed to tree_free.
  while (a && a->count > 0) {
    node *n = static_cast<node *>(ptrarray_pop(a));
    node_discard(&n, m, mx);
  }
}

void tree_clearlists(tree *t, mem *m, lrxi_mutexpair *mx) {
  if (t->last && t->lastfinished) node_discard(&t->last, m, mx);
  // An unfinished last node is only forgotten here, not discarded.
  t->last = nullptr;
  discardlist(t->kept, m, mx);
  discardlist(t->children, m, mx);
}

void tree_clear(tree *t, mem *m, lrxi_mutexpair *mx) {
  tree_clearlists(t, m, mx);
  while (t->queue && nodepqueue_count(t->queue) > 0) {
    node *n = nodepqueue_poptop(t->queue, 0);
    node_discard(&n, m, mx);
  }
}

void tree_free(mem *m, lrxi_mutexpair *mx, tree **pt) {
  if (!pt || !*pt) return;
  tree *t = *pt;
  tree_clear(t, m, mx);
  nodepqueue_free(m, mx, &t->queue);
  ptrarray_free(m, &t->children);
  ptrarray_free(m, &t->kept);
  MEM_FREE(m, *pt);
}

// Unlinks the node from the store that holds it without discarding it; 0 means that no store had
// it.
int32_t tree_removenode(tree *t, node *n) {
  int32_t i = ptrarray_find(t->kept, n, 0);
  if (i >= 0) {
    ptrarray_removeat(t->kept, i);
    return 1;
  }
  i = ptrarray_find(t->children, n, 0);
  if (i >= 0) {
    ptrarray_removeat(t->children, i);
    return 1;
  }
  if (!node_isqueued(n)) return 0;
  nodepqueue_remove(t->queue, n);
  return 1;
}

// Pushes a list's entries into the queue from its end; each leaves the list
// after its push.
static int32_t pushall(ptrarray *a, nodepqueue *q) {
  while (a->count > 0) {
    // The count drops only after a successful push, so a node whose push fails is still in the
    // list.
    if (nodepqueue_push(q, static_cast<node *>(a->entries[a->count - 1]))) return 1;
    a->count--;
  }
  return 0;
}

int32_t tree_takenode(tree *t, node *n) {
  const int32_t k = ptrarray_find(t->kept, n, 0);
  if (k >= 0) {
    ptrarray_removeat(t->kept, k);
    if (pushall(t->children, t->queue)) return 1;
  } else {
    // The kept list has to be empty before the other children move into it. With kept {A} and
    // children {B, C}, taking B queues A and leaves C as the kept sibling; taking a queued node
    // sends A, B and C to the queue.
    if (pushall(t->kept, t->queue)) return 1;
    const int32_t c = ptrarray_find(t->children, n, 0);
    if (c >= 0) {
      ptrarray_removeat(t->children, c);
      while (t->children->count > 0) {
        if (ptrarray_push(t->kept, t->children->entries[t->children->count - 1])) return 1;
        t->children->count--;
      }
    } else if (pushall(t->children, t->queue)) {
      return 1;
    }
  }
  if (node_isqueued(n)) nodepqueue_remove(t->queue, n);
  t->current = n;
  return 0;
}

void tree_finishnode(tree *t, mem *m, lrxi_mutexpair *mx, node *n, int32_t finished) {
  if (t->last && t->lastfinished == 1) node_discard(&t->last, m, mx);
  t->last = n;
  t->lastfinished = finished;
}

int32_t tree_flushkept(tree *t, nodepqueue *q) { return pushall(t->kept, q); }

static node *scan(const ptrarray *a, int32_t from, node *best, int64_t seed, int32_t order) {
  for (int32_t i = from; i < a->count; i++) {
    node *x = static_cast<node *>(a->entries[i]);
    // Later nodes win ties; an order above 2 takes every scanned node.
    if (!best || order > 2 || nodepqueue_compare(x, best, seed, order) <= 0) best = x;
  }
  return best;
}

node *tree_best(const tree *t, int32_t order) {
  const nodepqueue *q = t->queue;
  const int64_t seed = t->settings->seed;
  node *best = nullptr;
  int32_t fromchildren = 0, fromkept = 0;
  // The scans below need a starting node: the heap's top if the order has a filled heap, else the
  // first list entry, which its scan then skips. For orders above 2 the heaps are not consulted,
  // and the result is the last kept node, or the last child when none is kept.
  if (nodepqueue_count(q) > 0 && order <= 2 && q->heaps[order] && q->heaps[order]->count > 0) {
    best = nodepqueue_top(q, order);
  } else if (t->children->count > 0) {
    best = static_cast<node *>(t->children->entries[0]);
    fromchildren = 1;
  } else if (t->kept->count > 0) {
    best = static_cast<node *>(t->kept->entries[0]);
    fromkept = 1;
  }
  best = scan(t->children, fromchildren, best, seed, order);
  return scan(t->kept, fromkept, best, seed, order);
}

int64_t tree_numopen(const tree *t) {
  return nodepqueue_count(t->queue) + t->children->count + t->kept->count;
}
