// A job's node store: the node being processed, the fresh children of the
// last branching, the siblings kept out of the queue during a dive, and the
// job's node queue. A node is in at most one store at a time, and the lists
// hold nodes that are in none of the queue's heaps.
#pragma once
#include <cstdint>

#include "cmio/lrxipqueue.h"
#include "cmio/ptrarray.h"
#include "cmio/set.h"

struct node;
struct lrxi;

struct tree {
  const set *settings;
  int32_t job;
  node *current;
  ptrarray *children;
  ptrarray *kept;
  nodepqueue *queue;
  node *last;
  int32_t lastfinished;
};

int32_t tree_create(mem *m, const set *s, int32_t job, tree **out);
void tree_free(mem *m, lrxi_mutexpair *mx, tree **pt);
void tree_clear(tree *t, mem *m, lrxi_mutexpair *mx);
// Releases the nodes held outside the queue: a finished last node and both lists.
void tree_clearlists(tree *t, mem *m, lrxi_mutexpair *mx);
int32_t tree_removenode(tree *t, node *n);
// Makes the node current: a kept sibling taken sends the fresh children to
// the queue; any other node sends the kept siblings, and the fresh children
// but the taken one become the kept siblings. 1 when a push fails.
int32_t tree_takenode(tree *t, node *n);
// The processed node becomes the last node; a finished last node before it is released.
void tree_finishnode(tree *t, mem *m, lrxi_mutexpair *mx, node *n, int32_t finished);
int32_t tree_flushkept(tree *t, nodepqueue *q);
inline node *tree_getcurrent(const tree *t) { return t->current; }
inline node *tree_getlast(const tree *t) { return t->last; }
inline node *tree_getchild(const tree *t, int32_t k) { return static_cast<node *>(t->children->entries[k]); }
inline int32_t tree_addorder(tree *t, mem *m, int32_t order) { return lrxipqueue_addorder(t->queue, m, order); }
inline int32_t tree_hasorder(const tree *t, int32_t order) { return nodepqueue_hasorder(t->queue, order); }
node *tree_best(const tree *t, int32_t order);
int64_t tree_numopen(const tree *t);
inline int32_t tree_numchildren(const tree *t) { return t->children->count; }
inline int32_t tree_numkept(const tree *t) { return t->kept->count; }
inline nodepqueue *tree_getqueue(const tree *t) { return t->queue; }
inline int32_t tree_addchild(tree *t, node *n) { return ptrarray_push(t->children, n); }
