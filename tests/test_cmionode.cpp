// Nodes of the branch-and-bound search and their stores: the indexed heap
// under random operations, the three node orders with the seeded tie-break,
// the node queue and the job's node store, node creation and the release of
// node chains, branching, cut lists, path bounds against a brute-force walk,
// the packed basis through a relaxation task, and out-of-memory sweeps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cmio/babjob.h"
#include "cmio/cut.h"
#include "cmio/lrxi.h"
#include "cmio/lrxicon.h"
#include "cmio/lrxipqueue.h"
#include "cmio/noderec.h"
#include "cmio/nodesel.h"
#include "cmio/opti.h"
#include "cmio/pseudocost.h"
#include "cmio/tree.h"
#include "cmio/var.h"
#include "lyrax/lyraxsol.h"
#include "support/cmiofix.h"
#include "support/testtask.h"

namespace {

using lyraxtest::MioMem;
using lyraxtest::MioModel;

// ---- the indexed heap on plain integers ----

struct IntHeap {
  // Elements are small integers cast to pointers, and they index both vectors. Positions start at
  // -2 to tell an element that never entered the heap from a removed one, which gets -1; both are
  // negative, so a test for >= 0 means "in the heap".
  std::vector<int64_t> pos = std::vector<int64_t>(1000, -2);
  std::vector<int> key = std::vector<int>(1000, 0);
  static int32_t cmp(void *d, void *a, void *b) {
    auto *h = static_cast<IntHeap *>(d);
    int ka = h->key[(intptr_t)a], kb = h->key[(intptr_t)b];
    return ka < kb ? -1 : ka > kb ? 1 : 0;
  }
  // The heap reports an element's place through this callback whenever it moves it, which lets a
  // removal find the element without a search. The first argument is the IntHeap given to
  // lrxipqueue_create.
  static void store(void *d, void *e, int64_t p) { static_cast<IntHeap *>(d)->pos[(intptr_t)e] = p; }
  static int64_t read(void *d, void *e) { return static_cast<IntHeap *>(d)->pos[(intptr_t)e]; }
};

// Heap property and stored positions of every element.
void walk(const lrxipqueue *h, const IntHeap &ih) {
  for (int64_t i = 0; i < h->count; i++) {
    intptr_t e = (intptr_t)h->storage[i];
    ASSERT_EQ(ih.pos[e], i);
    // For a heap that starts at index 0 the parent of i is (i + 1) / 2 - 1: indices 1 and 2 give
    // 0, indices 3 and 4 give 1. Equal keys are allowed between parent and child.
    if (i > 0) ASSERT_LE(ih.key[(intptr_t)h->storage[(i + 1) / 2 - 1]], ih.key[e]);
  }
}

TEST(CmioNodeHeap, EmptyAndSingleElement) {
  MioMem f;
  IntHeap ih;
  lrxipqueue *h = nullptr;
  ASSERT_EQ(lrxipqueue_create(f.m, &h, IntHeap::cmp, IntHeap::store, IntHeap::read, &ih, &ih, &ih), 0);
  EXPECT_EQ(lrxipqueue_pop(h), nullptr);
  EXPECT_EQ(lrxipqueue_top(h), nullptr);
  EXPECT_EQ(h->count, 0);
  ASSERT_EQ(lrxipqueue_push(h, (void *)7), 0);
  EXPECT_EQ(ih.pos[7], 0);
  lrxipqueue_remove(h, (void *)7);
  EXPECT_EQ(h->count, 0);
  EXPECT_EQ(ih.pos[7], -1);
  lrxipqueue_free(f.m, &h);
  EXPECT_EQ(h, nullptr);
}

TEST(CmioNodeHeap, RandomOperationsKeepHeapAndPositions) {
  MioMem f;
  IntHeap ih;
  lrxipqueue *h = nullptr;
  ASSERT_EQ(lrxipqueue_create(f.m, &h, IntHeap::cmp, IntHeap::store, IntHeap::read, &ih, &ih, &ih), 0);
  std::mt19937 rng(5);
  std::vector<intptr_t> in;
  for (int op = 0; op < 100000; op++) {
    // Half of the draws push, two in ten pop and three in ten remove an arbitrary element, so the
    // heap keeps growing and shrinking. A push drawn while all 999 elements are in the heap falls
    // through to the pop.
    int r = (int)(rng() % 10);
    if (r < 5 && in.size() < 999) {
      // Element 0 would be a null pointer, which a pop returns for an empty heap, so elements run
      // from 1 to 999. The loop below ends because fewer than 999 are in use, leaving at least one
      // that is free.
      intptr_t e = 1;
      while (ih.pos[e] >= 0) e = 1 + (intptr_t)(rng() % 999);
      ih.key[e] = (int)(rng() % 50);  // many ties
      ASSERT_EQ(lrxipqueue_push(h, (void *)e), 0);
      in.push_back(e);
    } else if (r < 7) {
      // The expected minimum is found by a plain scan, starting above the largest key of 49. Only
      // the key of the popped element is compared, since with many ties more than one element may
      // rightly come out.
      int lo = 1 << 30;
      for (intptr_t e : in) lo = std::min(lo, ih.key[e]);
      void *t = lrxipqueue_pop(h);
      if (in.empty()) {
        ASSERT_EQ(t, nullptr);
        continue;
      }
      ASSERT_EQ(ih.key[(intptr_t)t], lo);
      ASSERT_EQ(ih.pos[(intptr_t)t], -1);
      in.erase(std::find(in.begin(), in.end(), (intptr_t)t));
    } else if (!in.empty()) {
      size_t k = rng() % in.size();
      intptr_t e = in[k];
      lrxipqueue_remove(h, (void *)e);
      ASSERT_EQ(ih.pos[e], -1);
      in.erase(in.begin() + (long)k);
    }
    ASSERT_EQ(h->count, (int64_t)in.size());
    // A full walk is linear in the heap's size, so it runs only once in 97 operations; the count
    // is compared after nearly every one.
    if (op % 97 == 0) walk(h, ih);
  }
  walk(h, ih);
  lrxipqueue *c = nullptr;
  ASSERT_EQ(lrxipqueue_copy(f.m, h, &c), 0);
  EXPECT_EQ(c->count, h->count);
  EXPECT_EQ(c->capacity, h->capacity);
  for (int64_t i = 0; i < h->count; i++) EXPECT_EQ(c->storage[i], h->storage[i]);
  lrxipqueue_free(f.m, &c);
  lrxipqueue_free(f.m, &h);
}

// ---- node orders and the queue ----

// Nodes made by hand (the orders read only their fields).
struct Nodes : MioMem {
  std::vector<node *> all;
  node *make(int32_t depth, int32_t var, int32_t dir, int lbvalid = 1, double lb = 0, int estvalid = 0,
             double est = 0, int8_t pref = 0) {
    node *n = nullptr;
    // These nodes have no parent, no problem variable and no job marks. The fields set below are
    // what the comparisons read, so a case can combine values that a real search would not produce
    // together.
    EXPECT_EQ(node_create(m, nullptr, &n, nullptr, nullptr, -1, 0, 0), 0);
    n->depth = depth;
    n->branchvar = var;
    n->branchdir = dir;
    n->lbvalid = lbvalid;
    n->lowerbound = lb;
    n->estvalid = estvalid;
    n->estimate = est;
    n->preferred = pref;
    all.push_back(n);
    return n;
  }
  ~Nodes() {
    // The nodes stay the fixture's property, even while a queue refers to them. This body runs
    // before the base class is torn down, so the memory context is still there to free them from.
    for (node *n : all) node_destroy(m, nullptr, &n);
  }
};

TEST(CmioNodeQueue, TieBreakKeyAndOrders) {
  Nodes f;
  // Keys by hand from h = (((seed + depth) A + var) A + dir) A + C.
  struct {
    int64_t seed;
    int32_t depth, var, dir;
    uint32_t key;
  } keys[] = {{0, 0, -1, -1, 27285}, {0, 1, 3, 1, 28000}, {7, 2, 5, 0, 2401}, {-1, 1, 0, 0, 9416}};
  // Seed and depth enter the key only as a sum, so a negative seed is legal: -1 at depth 1 starts
  // from the same value as 0 at depth 0.
  for (auto &k : keys) EXPECT_EQ(nodepqueue_tiekey(f.make(k.depth, k.var, k.dir), k.seed), k.key);

  // The root has no valid bound but an estimate of -100, which must play no part in order 0. Nodes
  // a and b differ only in direction, and c differs from b only in its bound.
  node *root = f.make(0, -1, -1, 0, 0, 1, -100);
  node *a = f.make(1, 3, 1, 1, 5.0);
  node *b = f.make(1, 3, 0, 1, 5.0);
  node *c = f.make(1, 3, 0, 1, 4.0);
  // Order 0: no bound on top, lower bound, then up before down.
  EXPECT_EQ(nodepqueue_compare(root, a, 0, 0), -1);
  EXPECT_EQ(nodepqueue_compare(a, root, 0, 0), 1);
  EXPECT_EQ(nodepqueue_compare(c, a, 0, 0), -1);
  EXPECT_EQ(nodepqueue_compare(a, b, 0, 0), -1);
  EXPECT_EQ(nodepqueue_compare(a, a, 0, 0), 0);
  // Equal keys never compare equal in orders 0 and 1.
  node *d = f.make(1, 3, 0, 1, 4.0);
  EXPECT_NE(nodepqueue_compare(c, d, 0, 0), 0);
  // c and d agree in depth, variable and direction, so their tie-break keys are equal too. Order 1
  // then answers 1 whichever comes first: the first argument goes last. The result is not
  // antisymmetric, so callers that scan a list depend on the order in which they pass the two
  // nodes.
  EXPECT_EQ(nodepqueue_compare(c, d, 0, 1), 1);
  EXPECT_EQ(nodepqueue_compare(d, c, 0, 1), 1);
  // Order 1: estimates when both valid, else direction.
  node *e1 = f.make(2, 1, 0, 1, 0, 1, 3.0), *e2 = f.make(2, 1, 1, 1, 0, 1, 4.0);
  // The down node with estimate 3 beats the up node with estimate 4, so the estimates are compared
  // before the direction. a and b have no valid estimates, and there up wins.
  EXPECT_EQ(nodepqueue_compare(e1, e2, 0, 1), -1);
  EXPECT_EQ(nodepqueue_compare(a, b, 0, 1), -1);
  // Order 2: depth, then preferred flag, else equal.
  node *p1 = f.make(3, 0, 0, 1, 0, 0, 0, 1), *p0 = f.make(3, 0, 1, 1, 0, 0, 0, 0);
  // p1 is the down child and p0 the up child, so the preferred flag decides here and the direction
  // has no say. Depth comes first: p1 at depth 3 also beats a at depth 1.
  EXPECT_EQ(nodepqueue_compare(p1, p0, 0, 2), -1);
  EXPECT_EQ(nodepqueue_compare(p1, a, 0, 2), -1);
  EXPECT_EQ(nodepqueue_compare(c, d, 0, 2), 0);
  EXPECT_EQ(nodepqueue_compare(c, d, 0, 3), 0);
}

TEST(CmioNodeQueue, SlotsTopsAndPopTop) {
  Nodes f;
  nodepqueue *q = nullptr;
  ASSERT_EQ(nodepqueue_create(f.m, &q, 0), 0);
  EXPECT_EQ(nodepqueue_getslot(q, 0), 0);
  EXPECT_EQ(nodepqueue_top(q, 0), nullptr);
  ASSERT_EQ(lrxipqueue_addorder(q, f.m, 2), 0);
  ASSERT_EQ(lrxipqueue_addorder(q, f.m, 2), 0);
  // Heaps are indexed by order, but a node's stored positions are indexed by slot. Order 0 has
  // slot 0 and order 2, added next, has slot 1, so its heap is heaps[2] while its position in a
  // node is qpos[1]. Adding an order a second time succeeds and uses no further slot.
  EXPECT_EQ(nodepqueue_getslot(q, 2), 1);
  EXPECT_EQ(nodepqueue_getslot(q, 1), -1);
  EXPECT_FALSE(nodepqueue_hasorder(q, 1));
  // A node keeps two heap positions: a third order is refused.
  EXPECT_EQ(lrxipqueue_addorder(q, f.m, 1), MIO_STATUS_INTERNAL);
  EXPECT_EQ(nodepqueue_top(q, 2), nullptr);

  // The two orders rank these nodes differently. By bound they come as root (none), newer (1),
  // older (2), deep (9); by depth as deep (4), the two at depth 2, root (0).
  node *deep = f.make(4, 1, 0, 1, 9.0), *newer = f.make(2, 1, 0, 1, 1.0), *older = f.make(2, 2, 0, 1, 2.0);
  node *root = f.make(0, -1, -1, 0, 0, 1, 1e9);
  ASSERT_EQ(nodepqueue_push(q, older), 0);
  ASSERT_EQ(nodepqueue_push(q, newer), 0);  // equal in order 2: stays below the older one
  ASSERT_EQ(nodepqueue_push(q, deep), 0);
  ASSERT_EQ(nodepqueue_push(q, root), 0);
  EXPECT_EQ(nodepqueue_top(q, 0), root);
  EXPECT_EQ(nodepqueue_top(q, 2), deep);
  EXPECT_TRUE(node_isqueued(deep));
  // A node sits in both heaps at once, so taking it from the top of one must also remove it from
  // the middle of the other. That is why both counts drop from 4 to 3.
  EXPECT_EQ(nodepqueue_poptop(q, 2), deep);
  EXPECT_FALSE(node_isqueued(deep));
  EXPECT_EQ(deep->qpos[1], -1);
  EXPECT_EQ(q->heaps[0]->count, 3);
  EXPECT_EQ(q->heaps[2]->count, 3);
  EXPECT_EQ(nodepqueue_poptop(q, 0), root);
  EXPECT_EQ(nodepqueue_top(q, 2), older);
  EXPECT_EQ(nodepqueue_top(q, 0), newer);
  // Freeing a queue releases the nodes still in it. These belong to the fixture, which destroys
  // them itself, so they have to be taken out first.
  nodepqueue_remove(q, older);
  nodepqueue_remove(q, newer);
  nodepqueue_free(f.m, nullptr, &q);
}

TEST(CmioNodeQueue, FailedReserveLeavesEveryHeapAsItWas) {
  Nodes f;
  nodepqueue *q = nullptr;
  ASSERT_EQ(nodepqueue_create(f.m, &q, 0), 0);
  ASSERT_EQ(lrxipqueue_addorder(q, f.m, 1), 0);
  node *a = f.make(1, 0, 0, 1, 3.0), *b = f.make(1, 1, 1, 1, 1.0);
  ASSERT_EQ(nodepqueue_push(q, a), 0);
  for (int k = 1; k <= 2; k++) {  // the first or the second heap cannot grow
    // Room must be reserved in both heaps before the node enters either one. If the first heap
    // took b and the second then failed to grow, b would be open in one order and unknown in the
    // other.
    f.failnext(k);
    EXPECT_EQ(nodepqueue_push(q, b), 1);
    f.fa.fail_at = 0;
    for (int h : {0, 1}) {
      ASSERT_EQ(q->heaps[h]->count, 1);
      EXPECT_EQ(q->heaps[h]->storage[0], a);
      EXPECT_EQ(a->qpos[h], 0);
      EXPECT_EQ(b->qpos[h], -1);
    }
  }
  nodepqueue_remove(q, a);
  nodepqueue_free(f.m, nullptr, &q);
}

// Pops of nodes that tie on bound, direction and estimate: the order is
// the same for equal seeds and changes with the seed.
std::vector<int32_t> tieorder(int64_t seed) {
  Nodes f;
  nodepqueue *q = nullptr;
  EXPECT_EQ(nodepqueue_create(f.m, &q, seed), 0);
  // The twenty nodes share depth, direction and bound and differ only in the branching variable,
  // so the tie-break key alone decides their order.
  for (int32_t v = 0; v < 20; v++) EXPECT_EQ(nodepqueue_push(q, f.make(1, v, 0, 1, 1.0)), 0);
  std::vector<int32_t> out;
  while (node *n = nodepqueue_poptop(q, 0)) {
    out.push_back(n->branchvar);
    // Pops follow the keys.
    if (nodepqueue_top(q, 0)) EXPECT_LE(nodepqueue_tiekey(n, seed), nodepqueue_tiekey(nodepqueue_top(q, 0), seed));
  }
  nodepqueue_free(f.m, nullptr, &q);
  return out;
}

TEST(CmioNodeQueue, TieOrderFollowsTheSeed) {
  EXPECT_EQ(tieorder(0), tieorder(0));
  EXPECT_NE(tieorder(0), tieorder(12345));
}

// ---- the node store ----

TEST(CmioNodeTree, BestAcrossQueueAndLists) {
  MioModel f;
  tree *t = nullptr;
  ASSERT_EQ(tree_create(f.m, f.s, 0, &t), 0);
  ASSERT_EQ(tree_addorder(t, f.m, 1), 0);
  EXPECT_EQ(tree_best(t, 0), nullptr);
  EXPECT_EQ(tree_numopen(t), 0);
  node *root = nullptr, *x = nullptr, *y = nullptr, *z = nullptr;
  ASSERT_EQ(node_create(f.m, nullptr, &root, nullptr, nullptr, -1, 0, 1), 0);
  // The bound is made valid before the children are created, so they inherit the valid flag and
  // need only their own values afterwards.
  root->lbvalid = 1;
  root->lowerbound = 5;
  ASSERT_EQ(node_create(f.m, nullptr, &x, root, nullptr, 0, 0.5, 1), 0);
  ASSERT_EQ(node_create(f.m, nullptr, &y, root, nullptr, 1, 0.5, 1), 0);
  ASSERT_EQ(node_create(f.m, nullptr, &z, root, nullptr, 1, 0.5, 1), 0);
  x->lowerbound = 7;
  y->lowerbound = 6;
  z->lowerbound = 6;
  // An open node may sit in the queue, among the fresh children or in the kept list. The test puts
  // x, y and z in one each, so the best node has to be found across all three.
  ASSERT_EQ(nodepqueue_push(t->queue, x), 0);
  EXPECT_EQ(tree_best(t, 0), x);
  ASSERT_EQ(tree_addchild(t, y), 0);
  EXPECT_EQ(tree_best(t, 0), y);  // a fresh child beats the heap's top
  ASSERT_EQ(ptrarray_push(t->kept, z), 0);
  EXPECT_EQ(tree_numopen(t), 3);
  EXPECT_EQ(tree_best(t, 1), y);  // both up: order 1 puts the first argument last
  EXPECT_EQ(tree_best(t, 7), z);  // above 2: the last scanned
  // The removal looks through the lists and the queue and returns 1 only if it found the node: y
  // leaves the list of children, a second try gives 0, and x leaves the queue's heaps.
  EXPECT_EQ(tree_removenode(t, y), 1);
  EXPECT_EQ(tree_removenode(t, y), 0);
  EXPECT_EQ(tree_removenode(t, x), 1);
  EXPECT_FALSE(node_isqueued(x));
  ASSERT_EQ(nodepqueue_push(t->queue, x), 0);
  // A node taken out of the store belongs to the caller, who must discard it. x was pushed back
  // above, so the store releases that one.
  node_discard(&y, f.m, nullptr);
  EXPECT_EQ(root->livechildren, 2);
  tree_free(f.m, nullptr, &t);  // releases x, z and with them the root
}

TEST(CmioNodeTree, OutOfMemorySweeps) {
  MioModel f;
  for (int k = 1;; k++) {
    tree *t = nullptr;
    f.failnext(k);
    int32_t st = tree_create(f.m, f.s, 0, &t);
    // The sweep lets allocation 1, 2, 3 and so on fail until a creation succeeds with fewer than k
    // allocations. In that last round the failure is still pending, so it is disarmed before it
    // can hit later code.
    f.fa.fail_at = 0;
    if (st == 0) {
      tree_free(f.m, nullptr, &t);
      break;
    }
    EXPECT_EQ(st, 1);
    EXPECT_EQ(t, nullptr);
  }
}

// ---- nodes ----

struct Chain : MioModel {
  // Node creation and release take this pair of locks, one for the tree and one for the bases.
  // Nodes that are shared between jobs rely on them.
  lrxi_mutexpair mx;
  Chain() {
    pthread_mutex_init(&mx.tree, nullptr);
    pthread_mutex_init(&mx.basis, nullptr);
  }
  ~Chain() {
    pthread_mutex_destroy(&mx.tree);
    pthread_mutex_destroy(&mx.basis);
  }
  // A cut on an empty row; the caller holds its one reference.
  cut *makecut() {
    lrxicon *row = nullptr;
    EXPECT_EQ(lrxicon_create(m, &row, p), 0);
    cut *k = nullptr;
    EXPECT_EQ(cut_create(m, row, &k), 0);
    // The cut holds its own reference to the row, so giving up the local one leaves the cut as the
    // row's only holder.
    lrxicon_release(m, &row);
    return k;
  }
  node *child(node *parent, int32_t dir = 0) {
    node *n = nullptr;
    // The node gets marks for two jobs. It has no branching variable, so branchvar stays -1 unless
    // a test sets it, and the value 0.5 is given only to nodes with a parent.
    EXPECT_EQ(node_create(m, &mx, &n, parent, nullptr, dir, parent ? 0.5 : 0, 2), 0);
    return n;
  }
};

TEST(CmioNode, CreationInheritsOnlyValidData) {
  Chain f;
  node *root = f.child(nullptr, -1);
  EXPECT_EQ(root->depth, 0);
  EXPECT_EQ(root->branchdir, -1);
  EXPECT_EQ(root->branchvar, -1);
  EXPECT_EQ(root->lbvalid, 0);
  EXPECT_EQ(root->estvalid, 0);
  EXPECT_EQ(node_getparent(root), nullptr);
  double est = 0;
  EXPECT_EQ(node_getestimate(root, &est), 0);
  node *a = f.child(root);
  EXPECT_EQ(a->depth, 1);
  EXPECT_EQ(a->lbvalid, 0);
  EXPECT_EQ(a->estvalid, 0);
  EXPECT_EQ(a->qpos[0], -1);
  a->lbvalid = 1;
  a->lowerbound = 3;
  a->estimate = 9;  // not valid: not inherited
  node *b = f.child(a, 1);
  EXPECT_EQ(b->lbvalid, 1);
  EXPECT_EQ(b->lowerbound, 3);
  EXPECT_EQ(b->estvalid, 0);
  b->estvalid = 1;
  b->estimate = 4;
  ASSERT_EQ(nodebasis_create(f.m, &b->basis), 0);
  node *c = f.child(b);
  EXPECT_EQ(node_getestimate(c, &est), 1);
  EXPECT_EQ(est, 4);
  // The child shares its parent's basis by reference instead of copying it, which takes the count
  // from 1 to 2. The estimate, by contrast, is a value of its own, copied because b's is valid.
  EXPECT_EQ(c->basis, b->basis);
  EXPECT_EQ(b->basis->refcount, 2);
  EXPECT_EQ(c->depth, 3);
  ASSERT_NE(c->jobmarks, nullptr);
  EXPECT_EQ(c->jobmarks[0] + c->jobmarks[1], 0);
  node_discard(&c, f.m, &f.mx);  // the whole chain goes; the fixture checks for leaks
  EXPECT_EQ(c, nullptr);
}

TEST(CmioNode, ChainReleaseStopsAtAnAncestorWithAnotherChild) {
  Chain f;
  const int64_t before = f.fa.live;
  node *root = f.child(nullptr, -1);
  node *a = f.child(root), *other = f.child(root, 1);
  node *b = f.child(a), *c = f.child(b);
  // All five nodes are made alike, without cuts or basis, so a fifth of the added memory is the
  // share of one node.
  const int64_t perchild = (f.fa.live - before) / 5;  // record + job marks
  node_discard(&c, f.m, &f.mx);
  // c was b's only child and b was a's, so the release climbs from c through b to a. It stops at
  // the root, which still has the other child; two shares remain.
  EXPECT_EQ(f.fa.live - before, 2 * perchild);  // c, b and a are gone
  EXPECT_EQ(root->livechildren, 1);
  node_discard(&other, f.m, &f.mx);  // the root's last descendant frees the root
  EXPECT_EQ(f.fa.live, before);
}

TEST(CmioNode, CutListsCountReferences) {
  Chain f;
  f.addvar(0, 1, 1);
  cut *k = f.makecut();
  node *root = f.child(nullptr, -1);
  EXPECT_EQ(node_findcut(root, k), -1);
  EXPECT_EQ(node_numcuts(root), 0);
  ptrarray *empty = nullptr;
  ASSERT_EQ(ptrarray_create(f.m, &empty), 0);
  ASSERT_EQ(node_addcuts(root, f.m, empty), 0);
  // Adding an empty array creates no list, so a null list remains the mark of a node without cuts.
  EXPECT_EQ(root->cuts, nullptr);
  ASSERT_EQ(node_addcut(root, f.m, k), 0);
  ASSERT_EQ(node_addcut(root, f.m, k), 0);
  EXPECT_EQ(node_numcuts(root), 2);
  // The holder's reference counts 1 and each list entry 1 more, even for the same cut twice: 1 + 2
  // = 3. The child copies both entries, giving 5. Removing one and adding one again returns to 5,
  // dropping the root's two leaves 3, and discarding the child leaves the holder's 1.
  EXPECT_EQ(k->refcount, 3);
  EXPECT_EQ(node_findcut(root, k), 0);
  node *a = f.child(root);
  EXPECT_EQ(node_numcuts(a), 2);
  EXPECT_EQ(k->refcount, 5);
  node_removecut(a, f.m, 1);
  EXPECT_EQ(node_numcuts(a), 1);
  EXPECT_EQ(node_getcut(a, 0), k);
  // The array holds a bare pointer and takes no reference of its own; only the node's list counts
  // one. Freeing the array later therefore leaves the count alone.
  ASSERT_EQ(ptrarray_push(empty, k), 0);
  ASSERT_EQ(node_addcuts(a, f.m, empty), 0);
  EXPECT_EQ(k->refcount, 5);
  node_dropcuts(root, f.m);
  EXPECT_EQ(root->cuts, nullptr);
  EXPECT_EQ(k->refcount, 3);
  ptrarray_free(f.m, &empty);
  node_discard(&a, f.m, &f.mx);
  EXPECT_EQ(k->refcount, 1);
  cut_release(f.m, &k);  // the last reference frees the cut and its row
}

TEST(CmioNode, CreationOutOfMemorySweep) {
  Chain f;
  f.addvar(0, 1, 1);
  cut *k = f.makecut();
  node *root = f.child(nullptr, -1);
  for (int i = 0; i < 3; i++) ASSERT_EQ(node_addcut(root, f.m, k), 0);
  for (int fail = 1;; fail++) {
    node *n = nullptr;
    f.failnext(fail);
    int32_t st = node_create(f.m, &f.mx, &n, root, nullptr, 0, 0.5, 3);
    f.fa.fail_at = 0;
    if (st) {
      EXPECT_EQ(n, nullptr);
      // A child that could not be created must not be counted in its parent, or the root would
      // wait for a release that never comes.
      EXPECT_EQ(root->livechildren, 0);
      continue;
    }
    // A failing cut list leaves the child with fewer cuts, never an error.
    const bool done = node_numcuts(n) == 3 && !f.fa.failed;
    // Four references are fixed: the holder's one and the root's three. The rest must match the
    // cuts that the child really got, so a list cut short by the failure may not leak a reference.
    EXPECT_EQ(k->refcount, 4 + node_numcuts(n));
    EXPECT_EQ(root->livechildren, 1);
    // node_destroy frees just the one node and leaves the parent's count alone, so it is lowered
    // by hand. node_discard would climb and take the root along, which the next round still needs.
    root->livechildren--;
    node_destroy(f.m, &f.mx, &n);
    // The flag tells whether the armed failure was reached. It is cleared here so that the next
    // round's answer is its own; the sweep stops only after a round in which nothing failed and
    // all three cuts arrived.
    f.fa.failed = false;
    if (done) break;
  }
  node_discard(&root, f.m, &f.mx);
  cut_release(f.m, &k);
}

TEST(CmioNode, PrintAndStatusNames) {
  Chain f;
  node *root = f.child(nullptr, -1);
  testing::internal::CaptureStdout();
  // Bound and estimate print as numbers only while their valid flags are set, otherwise as NONE.
  // The trailing parent id appears only for a node that has a parent.
  node_print(root);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "id = 0, lowerbound = NONE, estimate = NONE, depth = 0, branchvar = -1, branchdir = -1, "
            "branchvarsolval = 0.000000e+00, cuts = 0\n");
  node *a = f.child(root, 1);
  a->lbvalid = 1;
  a->lowerbound = 2.5;
  testing::internal::CaptureStdout();
  node_print(a);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "id = 0, lowerbound = 2.500000e+00, estimate = NONE, depth = 1, branchvar = -1, branchdir = 1, "
            "branchvarsolval = 5.000000e-01, cuts = 0 parent 0\n");
  EXPECT_STREQ(node_statusname(0), "NODE_STATUS_SOLVED_TO_OPTIMALITY");
  EXPECT_STREQ(node_statusname(3), "NODE_STATUS_INT_FEAS_CUTOFF");
  EXPECT_STREQ(node_statusname(5), "NODE_STATUS_UNKNOWN");
  node_discard(&a, f.m, &f.mx);
}

// Path bounds of random trees with random bound changes against a walk that
// looks, per variable, for the nearest change on the way up.
TEST(CmioNode, PathBoundsMatchABruteForceWalk) {
  Chain f;
  const int nv = 6;
  for (int j = 0; j < nv; j++) f.addvar(-j, 10 + j, 1);
  std::vector<double> slb(nv), sub(nv), lb(nv), ub(nv);
  for (int j = 0; j < nv; j++) slb[j] = -j, sub[j] = 10 + j;
  std::mt19937 rng(11);
  std::vector<node *> nodes{f.child(nullptr, -1)};
  for (int i = 0; i < 60; i++) {
    // Choosing the parent among all nodes made so far gives a tree with both long chains and wide
    // branchings.
    node *parent = nodes[rng() % nodes.size()];
    node *n = f.child(parent, (int)(rng() % 2));
    n->branchvar = (int)(rng() % nv);
    n->branchval = 0.5 + (int)(rng() % 5);
    for (nodebound **list : {&n->lbchanges, &n->ubchanges}) {
      int32_t cnt = (int32_t)(rng() % 3);
      ASSERT_EQ(MEM_ALLOCARRAY(f.m, *list, 3), 0);
      // Entry 0 names variable 0 or 1 and entry 1 names variable 2 or 3, so one list never names a
      // variable twice. The block has room for 3 entries, although at most 2 are used.
      for (int32_t k = 0; k < cnt; k++) (*list)[k] = {(int32_t)((k * 2 + rng() % 2) % nv), 0, (double)(rng() % 9)};
      (list == &n->lbchanges ? n->numlbchanges : n->numubchanges) = cnt;
    }
    nodes.push_back(n);
  }
  for (node *n : nodes) {
    ASSERT_EQ(node_getpathbounds(f.m, n, f.p, slb.data(), sub.data(), lb.data(), ub.data()), 0);
    for (int j = 0; j < nv; j++) {
      // The expected bounds start at the source's and are replaced by the first change met on the
      // way up. The flags stop the search at that change, since a change nearer to the node hides
      // those further up.
      double elb = slb[j], eub = sub[j];
      bool flb = false, fub = false;
      for (const node *x = n; x; x = x->parent) {
        for (int32_t k = x->numlbchanges - 1; k >= 0 && !flb; k--)
          if (x->lbchanges[k].var == j) elb = x->lbchanges[k].newval, flb = true;
        for (int32_t k = x->numubchanges - 1; k >= 0 && !fub; k--)
          if (x->ubchanges[k].var == j) eub = x->ubchanges[k].newval, fub = true;
      }
      EXPECT_EQ(lb[j], elb);
      EXPECT_EQ(ub[j], eub);
    }
    ASSERT_EQ(node_getbounds(f.m, n, f.p, slb.data(), sub.data(), lb.data(), ub.data()), 0);
    if (n->branchvar >= 0) {
      // node_getbounds adds the node's own branching bound to the path bounds, and it replaces the
      // bound rather than combining with it. For a value of 1.5 the up child gets the lower bound
      // 2 and the down child the upper bound 1, whatever the path had there.
      if (n->branchdir == 1) EXPECT_EQ(lb[n->branchvar], std::ceil(n->branchval));
      else EXPECT_EQ(ub[n->branchvar], std::floor(n->branchval));
    }
  }
  // The unevaluated root gives the source bounds; an up child of the root
  // the root's changes and ceil(value).
  node *root = nodes[0];
  ASSERT_EQ(node_getbounds(f.m, root, f.p, slb.data(), sub.data(), lb.data(), ub.data()), 0);
  EXPECT_EQ(lb, slb);
  EXPECT_EQ(ub, sub);
  node *up = f.child(root, 1);
  up->branchvar = 2;
  up->branchval = 1.25;
  ASSERT_EQ(node_getbounds(f.m, up, f.p, slb.data(), sub.data(), lb.data(), ub.data()), 0);
  // The up child's lower bound is ceil(1.25) = 2. Its upper bound stays at the source's 10 + 2 =
  // 12.
  EXPECT_EQ(lb[2], 2);
  EXPECT_EQ(ub[2], 12);
  // No scratch block for the path: 1 and nothing written.
  {
    Chain g;
    node *lone = g.child(nullptr, -1);
    // 77 is not a bound of the problem, so finding it unchanged shows that the failing call wrote
    // nothing. A second fixture is used so that the failure hits the call's own allocation.
    std::vector<double> lb0(nv, 77);
    g.failnext();
    EXPECT_EQ(node_getbounds(g.m, lone, f.p, slb.data(), sub.data(), lb0.data(), ub.data()), 1);
    g.fa.fail_at = 0;
    EXPECT_EQ(lb0, std::vector<double>(nv, 77));
    node_discard(&lone, g.m, &g.mx);
  }
  nodes.push_back(up);
  // Release leaves first: every node with children goes with its last child.
  std::vector<node *> leaves;
  for (node *n : nodes)
    if (n->livechildren == 0) leaves.push_back(n);
  for (node *n : leaves) node_discard(&n, f.m, &f.mx);
}

TEST(CmioNodeBasis, PackLayout) {
  std::vector<int32_t> keys(17), back(17);
  // Keys run from 1 to 4 and are stored less 1 in two bits, 16 to a word. The keys here go 1, 4,
  // 3, 2 and repeat; element 16 is set to 4 so that its code is 3 and the second word cannot pass
  // by being zero.
  for (int k = 0; k < 17; k++) keys[k] = 1 + (k * 7) % 4;
  keys[16] = 4;
  uint32_t codes[3] = {0xdeadbeef, 0xdeadbeef, 0xdeadbeef};
  // The counts fit n / 16 + 1, so 17 elements need both words, while 16 fill one and leave the
  // other spare.
  EXPECT_EQ(nodebasis_wordcount(17), 2);
  EXPECT_EQ(nodebasis_wordcount(16), 2);
  nodebasis_pack(keys.data(), codes, 17);
  EXPECT_EQ(codes[1], 3u);  // element 16 in the two lowest bits, zeros above
  EXPECT_EQ(codes[2], 0xdeadbeef);
  for (int k = 0; k < 16; k++) EXPECT_EQ((codes[0] >> (2 * k)) & 3u, (uint32_t)(keys[k] - 1));
  nodebasis_unpack(codes, back.data(), 17);
  EXPECT_EQ(back, keys);
  codes[1] = 0xdeadbeef;
  nodebasis_pack(keys.data(), codes, 16);  // the spare word is not written
  EXPECT_EQ(codes[1], 0xdeadbeef);
}

struct Relax : Chain {
  lyraxtest::TestTask t;
  opti_relaxenv *e = nullptr;
  opti_relax *r = nullptr;
  Relax() { EXPECT_EQ(opti_makerelaxenv(m, s, t.env, &e), 0); }
  ~Relax() {
    // A failure armed by a test that ended early must not hit the cleanup. The relaxation is freed
    // before the environment it was made from, and both before the task member t, which is
    // destroyed after this body.
    fa.fail_at = 0;
    opti_freerelax(m, &r);
    opti_freerelaxenv(m, &e);
  }
};

TEST(CmioNodeBasis, StoreAndLoadWithNewRows) {
  Relax f;
  for (int j = 0; j < 16; j++) f.addvar(0, 5, 0, 1);
  f.addrow({0, 1}, {1, 1}, 1, 4);
  f.addrow({2, 3}, {1, -1}, -1, 1);
  ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
  const int32_t vkeys[4] = {LRX_SK_BAS, LRX_SK_SUPBAS, LRX_SK_LOW, LRX_SK_UPR};
  // Four different keys in turn cover all the codes of the packed form, and sixteen variables fill
  // exactly one word.
  for (int j = 0; j < 16; j++) ASSERT_EQ(opti_putvarkey(f.r, vkeys[j % 4], j), 0);
  ASSERT_EQ(opti_putconkey(f.r, LRX_SK_LOW, 0), 0);
  ASSERT_EQ(opti_putconkey(f.r, LRX_SK_UPR, 1), 0);
  node *n = f.child(nullptr, -1);
  ASSERT_EQ(nodebasis_create(f.m, &n->basis), 0);
  ASSERT_EQ(nodebasis_store(n->basis, f.m, f.r), 0);
  EXPECT_EQ(n->basis->numcon, 2);
  // Fresh keys, three more rows, then the load.
  ASSERT_EQ(opti_resetkeys(f.r), 0);
  ASSERT_EQ(opti_appendcons(f.r, 3), 0);
  // The basis knows 2 rows but the relaxation now has 5. Stored rows get their keys back, and rows
  // beyond numcon become basic, because a basis needs one more basic element for each row that is
  // added.
  ASSERT_EQ(nodebasis_load(n, f.m, f.r), 0);
  std::vector<LRXint32t> skc(5), skx(16);
  ASSERT_EQ(LRX_getskc(f.r->task, LRX_SOL_BAS, skc.data()), 0);
  ASSERT_EQ(LRX_getskx(f.r->task, LRX_SOL_BAS, skx.data()), 0);
  EXPECT_EQ(skc, (std::vector<LRXint32t>{LRX_SK_LOW, LRX_SK_UPR, LRX_SK_BAS, LRX_SK_BAS, LRX_SK_BAS}));
  for (int j = 0; j < 16; j++) EXPECT_EQ(skx[j], vkeys[j % 4]) << j;
  // Failed resizes keep the old codes and count.
  const uint32_t word = n->basis->varcodes[0];
  for (int k = 1; k <= 2; k++) {
    // Storing resizes two code arrays, one for variables and one for rows, and either may fail.
    // Counts and codes may change only after both succeed, or numcon would describe 5 rows with
    // codes kept for 2.
    f.failnext(k);
    EXPECT_EQ(nodebasis_store(n->basis, f.m, f.r), 1);
    f.fa.fail_at = 0;
    EXPECT_EQ(n->basis->numcon, 2);
    EXPECT_EQ(n->basis->varcodes[0], word);
  }
  node_discard(&n, f.m, &f.mx);
}

// ---- branching ----

int32_t preferup(babjob *, const var *, double) { return 1; }
// A branching rule returns 1 to prefer the up child and 0 to prefer the down child. With a
// constant rule the test knows in advance which child will carry the preferred flag.
int32_t preferdown(babjob *, const var *, double) { return 0; }

struct Search : Chain {
  // The optimizer object and its single job are built by hand. The empty braces zero the fields
  // that the constructor leaves alone, so pointers such as the object's queue start out null.
  lrxi obj{};
  babjob job{};
  Search() {
    obj.mem = m;
    obj.settings = s;
    obj.numjobs = 1;
    obj.mutexes = &mx;
    babjob *jobs[1] = {&job};
    (void)jobs;
    job.owner = &obj;
    job.mem = m;
    job.prob = p;
    job.branchrule = preferup;
    EXPECT_EQ(tree_create(m, s, 0, &job.tree), 0);
    for (int j = 0; j < 3; j++) addvar(0, 9, 1);
  }
  // Freeing the store releases the nodes left in it. That needs the locks, which the base fixture
  // destroys only after this body has run.
  ~Search() { tree_free(m, &mx, &job.tree); }
};

TEST(CmioNode, BranchMakesTwoChildrenAndGivesUpSharedData) {
  for (auto rule : {preferup, preferdown}) {
    Search f;
    f.job.branchrule = rule;
    node *root = f.child(nullptr, -1);
    ASSERT_EQ(nodebasis_create(f.m, &root->basis), 0);
    cut *k = f.makecut();
    ASSERT_EQ(node_addcut(root, f.m, k), 0);
    // The address is kept because branching takes the basis away from the root, and the children
    // must be shown to share this very object.
    nodebasis *b = root->basis;
    ASSERT_EQ(node_branch(&f.job, root, f.p->vars[1], 2.5), 0);
    EXPECT_EQ(root->livechildren, 2);
    EXPECT_EQ(root->basis, nullptr);
    EXPECT_EQ(root->cuts, nullptr);
    ASSERT_EQ(tree_numchildren(f.job.tree), 2);
    // The down child is stored first whatever the rule says. The rule only sets the preferred
    // flag, so the selector, not the storage order, decides which child is explored first.
    node *down = (node *)f.job.tree->children->entries[0], *up = (node *)f.job.tree->children->entries[1];
    EXPECT_EQ(down->branchdir, 0);
    EXPECT_EQ(up->branchdir, 1);
    EXPECT_EQ(up->branchvar, 1);
    EXPECT_EQ(up->basis, b);
    // Each child holds one reference and the root has given up its own: two for the basis, and for
    // the cut two plus the holder's one.
    EXPECT_EQ(b->refcount, 2);
    EXPECT_EQ(k->refcount, 3);
    EXPECT_EQ(up->preferred + down->preferred, 1);
    EXPECT_EQ(up->preferred, rule == preferup ? 1 : 0);
    cut_release(f.m, &k);
    // The tree's release frees both children and with them the root.
  }
}

TEST(CmioNode, BranchOutOfMemoryReleasesTheChain) {
  for (int fail = 1;; fail++) {
    // A failed branching consumes the node it was given, so each round needs a fresh tree.
    Search f;
    node *root = f.child(nullptr, -1);
    node *a = f.child(root), *sib = f.child(root, 1);
    const int64_t before = f.fa.live;
    f.failnext(fail);
    int32_t st = node_branch(&f.job, a, f.p->vars[0], 1.5);
    f.fa.fail_at = 0;
    if (st == 0) {
      EXPECT_EQ(tree_numchildren(f.job.tree), 2);
      node_discard(&sib, f.m, &f.mx);
      break;
    }
    EXPECT_EQ(st, 1);
    EXPECT_EQ(tree_numchildren(f.job.tree), 0);
    EXPECT_EQ(root->livechildren, 1);  // a went, the root stays for its other child
    // The failed call frees more than the half-made children: a goes as well, so less memory is
    // live than before the call. The caller must not touch a afterwards.
    EXPECT_LT(f.fa.live, before);
    node_discard(&sib, f.m, &f.mx);
  }
}

TEST(CmioNodeTree, OpenNodesAndBestBoundOfTheObject) {
  Search f;
  ASSERT_EQ(nodepqueue_create(f.m, &f.obj.queue, 0), 0);
  babjob *jobs[1] = {&f.job};
  f.obj.jobs = jobs;
  double bound = 0;
  // With no open node the bound is the infinite value 1e30, and the result still says that it is
  // valid.
  EXPECT_EQ(lrxi_bestbound(&f.obj, &bound), 1);
  EXPECT_EQ(bound, 1e30);
  node *root = f.child(nullptr, -1);
  root->lbvalid = 1;
  root->lowerbound = 2;
  node *a = f.child(root), *b = f.child(root, 1);
  a->lowerbound = 4;
  b->lowerbound = 3;
  ASSERT_EQ(nodepqueue_push(f.obj.queue, a), 0);
  ASSERT_EQ(tree_addchild(f.job.tree, b), 0);
  // Open nodes are counted in the object's shared queue and in the store of its job, one in each
  // here. The best bound is likewise the minimum over both: 4 from the queue and 3 from the store
  // give 3.
  EXPECT_EQ(lrxi_numopennodes(&f.obj), 2);
  EXPECT_EQ(lrxi_bestbound(&f.obj, &bound), 1);
  EXPECT_EQ(bound, 3);
  b->lbvalid = 0;
  // A result of 0 says that some open node has no valid bound. The value is then only the minimum
  // over the others, 4 from a, and no bound for the whole search.
  EXPECT_EQ(lrxi_bestbound(&f.obj, &bound), 0);
  EXPECT_EQ(bound, 4);
  nodepqueue_free(f.m, &f.mx, &f.obj.queue);
}

// ---- node selectors ----

struct Selection : Search {
  Selection() { EXPECT_EQ(nodepqueue_create(m, &obj.queue, 0), 0); }
  ~Selection() {
    nodesel_free(m, &job.selector);
    nodepqueue_free(m, &mx, &obj.queue);
  }
  node *pick() {
    node *n = nullptr;
    // Selecting only names a node and does not take it out of its queue or list. Repeated calls
    // can return the same node, so a test that wants another has to remove it first.
    EXPECT_EQ(nodesel_select(job.selector, m, &job, &n), 0);
    return n;
  }
  // Valid only after installing an interleaved selector; the depth-first one keeps no data, and
  // its pointer is null.
  nodesel_interleaveddata *data() { return static_cast<nodesel_interleaveddata *>(job.selector->data); }
};

TEST(CmioNodeSel, InstallByTypeEnablesTheOrders) {
  // Types 0 and 1 use the same selector and differ only in their bound periods. Type 3 starts with
  // a countdown of 10 picks from the queue before its first dive.
  struct {
    int32_t type;
    const char *name;
    int32_t order, countdown, boundperiod, queueboundperiod;
  } cases[] = {{0, "NODESEL_INTERLEAVED", 1, -1, 1, 1},
               {1, "NODESEL_INTERLEAVED", 1, -1, 0, 0},
               {2, "NODESEL_DEPTH_FIRST", 2, 0, 0, 0},
               {3, "NODESEL_INTERLEAVED", 1, 10, 10, 5}};
  for (auto &c : cases) {
    Selection f;
    ASSERT_EQ(nodesel_install(&f.job, &f.obj, c.type), 0);
    EXPECT_STREQ(nodesel_getname(f.job.selector), c.name);
    EXPECT_TRUE(tree_hasorder(f.job.tree, c.order));
    EXPECT_TRUE(nodepqueue_hasorder(f.obj.queue, c.order));
    // The order must be enabled in the job's store and in the shared queue alike, because a
    // selector may compare nodes from both. Slot 0 belongs to the bound order, so the new one gets
    // slot 1.
    EXPECT_EQ(nodepqueue_getslot(f.obj.queue, c.order), 1);
    if (c.type != 2) {
      EXPECT_EQ(f.data()->countdown, c.countdown);
      EXPECT_EQ(f.data()->boundperiod, c.boundperiod);
      EXPECT_EQ(f.data()->queueboundperiod, c.queueboundperiod);
      EXPECT_EQ(f.data()->divemode, 0);
    } else {
      EXPECT_EQ(f.job.selector->data, nullptr);
    }
    // Both selectors on an empty tree: no node, status 0, one counted call.
    EXPECT_EQ(f.pick(), nullptr);
    EXPECT_EQ(nodesel_getcount(f.job.selector), 1);
    EXPECT_STREQ(nodesel_resname(LRXI_NODESEL_RES_EXEC), "LRXI_NODESEL_RES_EXEC");
  }
  Selection f;
  EXPECT_EQ(nodesel_install(&f.job, &f.obj, 9), 0);
  EXPECT_EQ(f.job.selector, nullptr);
}

TEST(CmioNodeSel, InstallOutOfMemorySweep) {
  for (int32_t type = 0; type < 4; type++)
    for (int fail = 1;; fail++) {
      // A fresh fixture each round means that whatever a failed installation left behind is freed
      // by its destructor.
      Selection f;
      f.failnext(fail);
      int32_t st = nodesel_install(&f.job, &f.obj, type);
      f.fa.fail_at = 0;
      if (st == 0) break;
      EXPECT_EQ(st, 1);
    }
}

TEST(CmioNodeSel, InterleavedQueuePicksThenDives) {
  Selection f;
  ASSERT_EQ(nodesel_install(&f.job, &f.obj, 3), 0);
  node *root = f.child(nullptr, -1);
  root->lbvalid = 1;
  node *bound = f.child(root, 0), *estim = f.child(root, 0);
  // One node has the best bound (1 against 5), the other the best estimate (2 against 9), so the
  // node returned tells which order a pick used.
  bound->lowerbound = 1, bound->estvalid = 1, bound->estimate = 9;
  estim->lowerbound = 5, estim->estvalid = 1, estim->estimate = 2;
  ASSERT_EQ(nodepqueue_push(f.job.tree->queue, bound), 0);
  ASSERT_EQ(nodepqueue_push(f.job.tree->queue, estim), 0);
  std::string orders;
  for (int i = 0; i < 10; i++) orders += f.pick() == bound ? '0' : '1';
  // '0' is a pick by bound and '1' a pick by estimate. With a queue bound period of 5, calls 0 and
  // 5 go by bound. The ten picks use up the countdown of 10, and the selector turns to diving.
  EXPECT_EQ(orders, "0111101111");
  EXPECT_EQ(f.data()->divemode, 1);
  node *c0 = f.child(root, 0), *c1 = f.child(root, 1);
  c1->preferred = 1;
  ASSERT_EQ(tree_addchild(f.job.tree, c0), 0);
  ASSERT_EQ(tree_addchild(f.job.tree, c1), 0);
  EXPECT_EQ(f.pick(), c1);  // the eleventh call dives
  EXPECT_EQ(f.data()->childpicks, 1);
  c1->preferred = 0;
  EXPECT_EQ(f.pick(), c0);  // equal flags: the first fresh child
  EXPECT_EQ(nodesel_getcount(f.job.selector), 12);
  tree_removenode(f.job.tree, c0);
  tree_removenode(f.job.tree, c1);
  // One child pick: the dive ends with n = 1 and the selector stays diving.
  f.data()->childpicks = 1;
  EXPECT_NE(f.pick(), nullptr);
  EXPECT_EQ(f.data()->divemode, 1);
  // A dive that ends is followed by n picks from the queue, and the call that notices the end
  // makes the first of them. With n = 1 the countdown is n - 1 = 0, so the selector is due to dive
  // again.
  EXPECT_EQ(f.data()->countdown, 0);
  EXPECT_EQ(f.data()->diveends, 1);
  node_discard(&c0, f.m, &f.mx);
  node_discard(&c1, f.m, &f.mx);
}

TEST(CmioNodeSel, DiveLengthDivisor) {
  Selection f;
  ASSERT_EQ(nodesel_install(&f.job, &f.obj, 3), 0);
  // Twelve child picks over the dives; the countdown after each end is
  // picks / max(earlier ends, 1) - 1.
  const int32_t expect[] = {11, 11, 5, 3};
  f.data()->childpicks = 12;
  // No node is open, so each round ends a dive at once. The earlier ends number 0, 1, 2 and 3,
  // which divides the 12 child picks by 1, 1, 2 and 3; less one for the pick already made, this
  // gives 11, 11, 5 and 3.
  for (int32_t k = 0; k < 4; k++) {
    f.data()->divemode = 1;
    EXPECT_EQ(f.pick(), nullptr);
    EXPECT_EQ(f.data()->countdown, expect[k]) << k;
    EXPECT_EQ(f.data()->divemode, 0);
  }
  f.s->divefactor = 0.25;
  f.data()->divemode = 1;
  f.pick();
  EXPECT_EQ(f.data()->countdown, 0);  // 12 / 4 * 0.25 = 0.75: n = 1
  EXPECT_EQ(f.data()->divemode, 1);
}

TEST(CmioNodeSel, DepthFirstTakesTheDeepestAndTheLaterOnTies) {
  Selection f;
  ASSERT_EQ(nodesel_install(&f.job, &f.obj, 2), 0);
  node *root = f.child(nullptr, -1);
  node *a = f.child(root, 0), *b = f.child(root, 1);
  node *deep = f.child(a, 0);
  ASSERT_EQ(nodepqueue_push(f.job.tree->queue, deep), 0);
  ASSERT_EQ(tree_addchild(f.job.tree, b), 0);
  EXPECT_EQ(f.pick(), deep);
  // b leaves the store but lives on as the parent of c and d, and it is freed along with the last
  // of them.
  ASSERT_EQ(tree_removenode(f.job.tree, b), 1);
  node *c = f.child(b, 0), *d = f.child(b, 1);  // as deep as the queued node
  ASSERT_EQ(tree_addchild(f.job.tree, c), 0);
  ASSERT_EQ(tree_addchild(f.job.tree, d), 0);
  // deep, c and d all lie at depth 2 without a preferred flag. The comparison calls them equal and
  // the candidate seen later replaces the earlier one, so d wins. Setting the flag on c then
  // outweighs its place in the list.
  EXPECT_EQ(f.pick(), d);
  c->preferred = 1;
  EXPECT_EQ(f.pick(), c);
  (void)a;  // released with its child deep
}

// ---- pseudocosts and branching rules ----

struct Branching : Search {
  pseudocost *shared = nullptr;
  Branching(int nv = 0) {
    for (int j = 0; j < nv; j++) addvar(0, 9, 1);
    obj.problem = p;
    EXPECT_EQ(pseudocost_create(m, p, &shared, nullptr), 0);
    // The job's costs are linked to the shared ones: reads combine the two, and a merge moves the
    // job's data over. The destructor therefore frees the job's object first.
    EXPECT_EQ(pseudocost_create(m, p, &job.pseudocosts, shared), 0);
  }
  ~Branching() {
    pseudocost_free(m, &job.pseudocosts);
    pseudocost_free(m, &shared);
  }
};

TEST(CmioPseudocost, ReadsFallBackToTheAverageThenOne) {
  Branching f;
  pseudocost *j = f.job.pseudocosts;
  var *v0 = f.p->vars[0], *v1 = f.p->vars[1];
  EXPECT_EQ(pseudocost_get(j, v1, 1), 1.0);
  // One up observation of 3 is recorded for variable 0, and in the totals as well. Variable 0
  // reads its own average 3 / 1, and variable 1, without data of its own, reads the average over
  // all variables. The down side has no data at all and stays at 1.
  j->upsum[0] = 3, j->upcount[0] = 1, j->uptotal = 3, j->uptotalcount = 1;
  EXPECT_EQ(pseudocost_get(j, v0, 1), 3.0);
  EXPECT_EQ(pseudocost_get(j, v1, 1), 3.0);
  EXPECT_EQ(pseudocost_get(j, v1, 0), 1.0);
  f.shared->upsum[0] = 5, f.shared->upcount[0] = 1, f.shared->uptotal = 5, f.shared->uptotalcount = 1;
  // Sums and counts of the job and the shared object are added before dividing: (3 + 5) / (1 + 1)
  // = 4. Averaging the two averages would differ as soon as the counts did.
  EXPECT_EQ(pseudocost_get(j, v0, 1), 4.0);
  EXPECT_EQ(pseudocost_get(j, v1, 1), 4.0);
  j->downsum[2] = 6, j->downcount[2] = 2, j->downtotal = 6, j->downtotalcount = 2;
  // The merge adds the job's sums and counts to the shared ones and zeroes the job's. Without the
  // zeroing each observation would be counted twice in later reads, which must give the same 4 and
  // 6 / 2 = 3.
  pseudocost_merge(j, f.p);
  for (int i = 0; i < 3; i++)
    EXPECT_TRUE(j->upsum[i] == 0 && j->downsum[i] == 0 && j->upcount[i] == 0 && j->downcount[i] == 0);
  EXPECT_TRUE(j->uptotal == 0 && j->downtotal == 0 && j->uptotalcount == 0 && j->downtotalcount == 0);
  EXPECT_EQ(f.shared->upcount[0], 2);
  EXPECT_EQ(f.shared->downcount[2], 2);
  EXPECT_EQ(f.shared->uptotalcount, 2);
  EXPECT_EQ(pseudocost_get(j, f.p->vars[2], 0), 3.0);
  EXPECT_EQ(pseudocost_get(j, v0, 1), 4.0);
}

TEST(CmioPseudocost, CreateOutOfMemorySweep) {
  MioModel f;
  for (int j = 0; j < 4; j++) f.addvar(0, 1, 1);
  for (int fail = 1;; fail++) {
    pseudocost *c = nullptr;
    f.failnext(fail);
    int32_t st = pseudocost_create(f.m, f.p, &c, nullptr);
    f.fa.fail_at = 0;
    // The free runs after failed creations too, since a failure may leave a partly built object
    // behind.
    pseudocost_free(f.m, &c);
    if (st == 0) break;
    EXPECT_EQ(st, 1);
  }
}

TEST(CmioPseudocost, SelectionTakesTheLargestScore) {
  struct Var {
    double lb, ub, x;
    int32_t type;
  };
  struct {
    std::vector<Var> vars;
    int32_t chosen;
    double value;
  } cases[] = {
      {{{0, 9, 0.1, 1}, {0, 9, 2.5, 1}}, 1, 2.5},                 // most fractional
      {{{0, 9, 4.5, 1}, {0, 1, 0.1, 1}}, 0, 4.5},                 // a larger score beats a binary
      {{{0, 9, 4.1, 1}, {0, 1, 0.5, 1}}, 1, 0.5},                 // and a binary a smaller one
      {{{0, 9, 3.0, 1}, {0, 9, 2.5, 0}}, -1, 0},                  // integral and continuous: none
      {{{2, 9, 1.0, 1}, {0, 9, 4.0, 1}}, 0, 2.5},                 // below its bound: lb + 0.5
      {{{0, 3, 5.0, 2}, {1, 9, 0.0, 1}}, 1, 1.5},                 // the last one outside wins
      {{{0, 9, 2.5, 1}, {0, 9, 3.5, 1}}, 0, 2.5},                 // ties keep the earlier
      {{{4, 4, 4.5, 1}, {0, 9, 2.0000001, 1}}, -1, 0},            // fixed, and within t
  };
  for (auto &c : cases) {
    Branching f(0);
    for (auto &v : c.vars) f.addvar(v.lb, v.ub, v.type)->relaxval = v.x;
    // The pseudocost arrays were sized for the three variables present at construction. The case
    // has added more, so both objects are rebuilt to cover them.
    pseudocost_free(f.m, &f.job.pseudocosts);
    pseudocost_free(f.m, &f.shared);
    ASSERT_EQ(pseudocost_create(f.m, f.p, &f.shared, nullptr), 0);
    ASSERT_EQ(pseudocost_create(f.m, f.p, &f.job.pseudocosts, f.shared), 0);
    var *v = nullptr;
    double x = 1e30;
    ASSERT_EQ(node_choosebranchvar(&f.job, 0, &v, &x), 0);
    if (c.chosen < 0) {
      EXPECT_EQ(v, nullptr);
      continue;
    }
    // The fixture's own three variables come first in the problem, so the index of the case is
    // shifted by 3.
    ASSERT_EQ(v, f.p->vars[3 + c.chosen]);
    EXPECT_EQ(x, c.value);
  }
}

TEST(CmioPseudocost, FallbackOfAnUnsolvedNode) {
  const double inf = 1e30;
  // The fallback value lies halfway between two integers within the bounds, so both children keep
  // some values. For 0 to 4 the value 1.5 gives 0 to 1 and 2 to 4. With one finite bound it sits
  // 0.5 inside that bound, and for a free variable it is 0.5.
  struct {
    double lb, ub, value;
  } cases[] = {{0, 4, 1.5}, {0, 3, 1.5}, {2, inf, 2.5}, {-inf, inf, 0.5}, {-inf, 7, 6.5}};
  for (auto &c : cases)
    for (int32_t status : {4, 5}) {
      Branching f;
      f.s->infinity = inf;
      // Fixing the fixture's variables leaves w as the only one that can be branched on.
      for (var *v : {f.p->vars[0], f.p->vars[1], f.p->vars[2]}) v->lb = v->ub = 1;
      f.addvar(0, 5, 0);  // continuous: never chosen
      var *w = f.addvar(c.lb, c.ub, 1);
      var *v = nullptr;
      double x = 1e30;
      ASSERT_EQ(node_choosebranchvar(&f.job, status, &v, &x), 0);
      EXPECT_EQ(v, w);
      EXPECT_EQ(x, c.value);
    }
  Branching f;
  for (var *v : {f.p->vars[0], f.p->vars[1], f.p->vars[2]}) v->lb = v->ub = 1;
  var *v = nullptr;
  double x = 1e30;
  EXPECT_EQ(node_choosebranchvar(&f.job, 5, &v, &x), 0);
  EXPECT_EQ(v, nullptr);
  // These statuses give code 10, while having nothing to branch on, as above, is status 0 with a
  // null variable.
  for (int32_t status : {1, 2, 3, 6}) EXPECT_EQ(node_choosebranchvar(&f.job, status, &v, &x), 10);
}

TEST(CmioPseudocost, BranchingDirectionRules) {
  const double nan = std::nan("");
  // At a fraction of one half the near rule goes up and the far rule goes down. The root rule goes
  // down only for values below the root's 2.0. A comparison with NaN is false, so those cases show
  // which direction each rule falls back to. Without recorded costs the pseudocost rule goes to
  // the nearer side: 2.8 up, 2.2 down.
  struct {
    int32_t rule;
    double x;
    int32_t up;
  } cases[] = {{LRX_BRANCH_DIR_FREE, 3.2, 1},       {LRX_BRANCH_DIR_UP, 3.2, 1},
               {LRX_BRANCH_DIR_DOWN, 3.8, 0},       {LRX_BRANCH_DIR_NEAR, 3.5, 1},
               {LRX_BRANCH_DIR_NEAR, 3.2, 0},       {LRX_BRANCH_DIR_NEAR, nan, 1},
               {LRX_BRANCH_DIR_FAR, 3.5, 0},        {LRX_BRANCH_DIR_FAR, 3.2, 1},
               {LRX_BRANCH_DIR_FAR, nan, 0},        {LRX_BRANCH_DIR_ROOT_LP, 2.0, 1},
               {LRX_BRANCH_DIR_ROOT_LP, 1.9, 0},    {LRX_BRANCH_DIR_ROOT_LP, nan, 1},
               {LRX_BRANCH_DIR_GUIDED, 1.0, 1},     {LRX_BRANCH_DIR_GUIDED, nan, 1},
               {LRX_BRANCH_DIR_PSEUDOCOST, 2.8, 1}, {LRX_BRANCH_DIR_PSEUDOCOST, 2.2, 0},
               {LRX_BRANCH_DIR_PSEUDOCOST, nan, 0}};
  for (auto &c : cases) {
    Branching f;
    f.p->vars[1]->relaxval = 2.0;  // the root relaxation's value
    ASSERT_EQ(babjob_setbranchrule(&f.job, c.rule), 0);
    EXPECT_EQ(f.job.branchrule(&f.job, f.p->vars[1], c.x), c.up) << c.rule << " " << c.x;
  }
}

// ---- bound changes along node paths ----

// Random branching over three jobs, each with its own working problem: a job
// switches from its last node to a random open node (undo to the nearest
// marked ancestor, apply down), applies the branching bound, tightens some
// bounds and records the changes, then branches. Every job's bounds must
// equal the node's bounds computed from the tree alone, and the job's marks
// must form the path from the root to its last node.
TEST(CmioNodePath, SwitchingMatchesTheBoundsOfTheTree) {
  Chain f;
  const int nv = 5, numjobs = 3;
  // Each job moves the bounds of its own problem, but all of them share one tree. A node therefore
  // keeps one mark per job, telling whether its changes are in force in that job's problem.
  std::vector<prob *> work(numjobs);
  std::vector<double> slb(nv, 0), sub(nv, 20), lb(nv), ub(nv), snl(nv), snu(nv);
  for (auto &w : work) {
    ASSERT_EQ(prob_create(f.m, &w, f.s), 0);
    for (int j = 0; j < nv; j++) {
      var *v = nullptr;
      ASSERT_EQ(var_create(f.m, &v, w), 0);
      v->lb = 0, v->ub = 20, v->type = 1;
      ASSERT_EQ(prob_addvar(w, v), 0);
    }
  }
  std::mt19937 rng(3);
  node *root = nullptr;
  ASSERT_EQ(node_create(f.m, &f.mx, &root, nullptr, nullptr, -1, 0, numjobs), 0);
  std::vector<node *> open{root}, last(numjobs, nullptr), finished;
  int undone = 0;
  for (int step = 0; step < 300 && !open.empty(); step++) {
    const int j = (int)(rng() % numjobs);
    const size_t k = rng() % open.size();
    node *n = open[k];
    open.erase(open.begin() + (long)k);
    prob *w = work[j];
    if (last[j]) {
      // Climbing from n to the first marked node finds where its path leaves that of the job's
      // last node. The climb ends at the root at the latest, because a job that has handled a node
      // has marked the root.
      const node *a = n;
      while (!a->jobmarks[j]) a = a->parent;
      if (n->parent == last[j]) EXPECT_EQ(a, last[j]);  // a child right after its parent
      if (a != last[j]) undone++;
      // Order matters: the changes of the old branch are undone up to, but not including, a. Only
      // then are those below a applied down to n. The other way round, undoing would overwrite
      // bounds that the new path had just set.
      ASSERT_EQ(node_undopath(last[j], w, a, j, 1), 0);
      ASSERT_EQ(node_applypath(a, f.m->scratch, w, n, j, 1), 0);
    } else {
      ASSERT_EQ(node_applypath(nullptr, f.m->scratch, w, n, j, 1), 0);
    }
    // The snapshot is taken after the switch but before the branching bound is applied. The
    // difference recorded later then includes the branching bound as a change of n itself, and
    // descendants find it on their path.
    prob_getbounds(w, snl.data(), snu.data());
    ASSERT_EQ(node_applybranchbound(n, w), 0);
    ASSERT_EQ(node_getbounds(f.m, n, w, slb.data(), sub.data(), lb.data(), ub.data()), 0);
    for (int v = 0; v < nv; v++) {
      ASSERT_EQ(w->vars[v]->lb, lb[v]) << step;
      ASSERT_EQ(w->vars[v]->ub, ub[v]) << step;
    }
    // Marks: exactly the path from the root to n.
    for (const node *x = n; x; x = x->parent) ASSERT_EQ(x->jobmarks[j], 1);
    // Open nodes have not been visited by a job yet, so a mark on one would belong to a path that
    // was not undone.
    for (node *o : open) ASSERT_TRUE(o->jobmarks[j] == 0);
    // Some propagation-like tightening, then the record.
    var *t = w->vars[rng() % nv];
    if (t->ub > t->lb) ASSERT_EQ(var_setlb(t, t->lb + 1), 0);
    if (rng() % 2) {  // moved and moved back: not recorded
      var *u = w->vars[rng() % nv];
      const double old = u->ub;
      ASSERT_EQ(var_setub(u, old - 0.5), 0);
      ASSERT_EQ(var_setub(u, old), 0);
    }
    ASSERT_EQ(node_recordchanges(f.m, w, n, snl.data(), snu.data()), 0);
    // Once the changes are recorded, the path alone must reproduce the working bounds, with no
    // separate branching bound. This is what the later switches of all jobs rely on.
    ASSERT_EQ(node_getpathbounds(f.m, n, w, slb.data(), sub.data(), lb.data(), ub.data()), 0);
    for (int v = 0; v < nv; v++) {
      ASSERT_EQ(w->vars[v]->lb, lb[v]);
      ASSERT_EQ(w->vars[v]->ub, ub[v]);
    }
    last[j] = n;
    // Branch on a variable with room.
    int bv = -1;
    for (int v = 0; v < nv; v++)
      if (w->vars[v]->ub - w->vars[v]->lb >= 1) bv = v;
    if (bv < 0) {
      finished.push_back(n);
      continue;
    }
    // The value lies strictly inside the bounds and halfway between integers. For bounds 3 and 6
    // it is 3.5, 4.5 or 5.5, so neither child starts out empty.
    const double val = w->vars[bv]->lb + 0.5 + (double)(rng() % (int)(w->vars[bv]->ub - w->vars[bv]->lb));
    for (int dir : {0, 1}) {
      node *c = nullptr;
      ASSERT_EQ(node_create(f.m, &f.mx, &c, n, w->vars[bv], dir, val, numjobs), 0);
      open.push_back(c);
    }
  }
  EXPECT_GT(undone, 10);  // switches across subtrees happened
  // The open leaves and the finished nodes carry the whole tree.
  for (node *l : finished) open.push_back(l);
  // Only leaves are discarded here; an inner node is freed with the last of its children.
  for (node *o : open) node_discard(&o, f.m, &f.mx);
  for (auto &w : work) ASSERT_EQ(prob_free(f.m, &w), 0);
}

TEST(CmioNodePath, ChildAfterParentAndMoveAndBack) {
  Chain f;
  for (int j = 0; j < 2; j++) f.addvar(0, 10, 1);
  node *root = f.child(nullptr, -1);
  // A null ancestor means that the path is applied from the root itself.
  ASSERT_EQ(node_applypath(nullptr, f.m->scratch, f.p, root, 0, 1), 0);
  EXPECT_EQ(root->jobmarks[0], 1);
  std::vector<double> sl(2), su(2);
  prob_getbounds(f.p, sl.data(), su.data());
  ASSERT_EQ(var_setlb(f.p->vars[0], 4), 0);
  ASSERT_EQ(var_setlb(f.p->vars[0], 0), 0);
  ASSERT_EQ(node_recordchanges(f.m, f.p, root, sl.data(), su.data()), 0);
  EXPECT_EQ(root->numlbchanges + root->numubchanges, 0);
  // Changes are found by comparing the snapshot with the current bounds, so a bound that moved to
  // 4 and back to 0 leaves no entry and no list.
  EXPECT_EQ(root->lbchanges, nullptr);
  ASSERT_EQ(var_setub(f.p->vars[1], 6), 0);
  // A list that cannot be resized records nothing; the upper one is not
  // touched when the lower one fails.
  ASSERT_EQ(var_setlb(f.p->vars[0], 3), 0);
  for (int k = 1; k <= 2; k++) {
    f.failnext(k);
    EXPECT_EQ(node_recordchanges(f.m, f.p, root, sl.data(), su.data()), 1) << k;
    f.fa.fail_at = 0;
    // The lower list is written first. A failure there leaves both lists empty, while a failure of
    // the second allocation comes after the lower change is already recorded.
    EXPECT_EQ(root->numlbchanges, k == 1 ? 0 : 1) << k;
    EXPECT_EQ(root->numubchanges, 0) << k;
  }
  EXPECT_EQ(root->lbchanges[0].newval, 3);
  ASSERT_EQ(var_setlb(f.p->vars[0], 0), 0);
  // Recording again replaces the earlier lists instead of adding to them: the lower change to 3
  // disappears once the bound is back at 0, and only the upper change from 10 to 6 remains.
  ASSERT_EQ(node_recordchanges(f.m, f.p, root, sl.data(), su.data()), 0);
  EXPECT_EQ(root->numlbchanges, 0);
  ASSERT_EQ(root->numubchanges, 1);
  EXPECT_EQ(root->ubchanges[0].var, 1);
  EXPECT_EQ(root->ubchanges[0].oldval, 10);
  EXPECT_EQ(root->ubchanges[0].newval, 6);
  node *c = nullptr;
  ASSERT_EQ(node_create(f.m, &f.mx, &c, root, f.p->vars[0], 1, 2.5, 2), 0);
  // The child right after its parent: the ancestor is the parent, nothing undone.
  ASSERT_EQ(node_undopath(root, f.p, root, 0, 1), 0);
  EXPECT_EQ(root->jobmarks[0], 1);
  EXPECT_EQ(f.p->vars[1]->ub, 6);
  ASSERT_EQ(node_applypath(root, f.m->scratch, f.p, c, 0, 1), 0);
  EXPECT_EQ(c->jobmarks[0], 1);
  ASSERT_EQ(node_applybranchbound(c, f.p), 0);
  // The up branch on 2.5 raises the lower bound to ceil(2.5) = 3.
  EXPECT_EQ(f.p->vars[0]->lb, 3);
  // A resize that fails leaves no recorded change.
  prob_getbounds(f.p, sl.data(), su.data());
  ASSERT_EQ(var_setlb(f.p->vars[1], 2), 0);
  f.failnext();
  EXPECT_EQ(node_recordchanges(f.m, f.p, c, sl.data(), su.data()), 1);
  f.fa.fail_at = 0;
  EXPECT_EQ(c->numlbchanges + c->numubchanges, 0);
  // The root path without marks.
  ASSERT_EQ(node_undopath(c, f.p, nullptr, 0, 1), 0);
  // Undoing to a null ancestor clears the whole path, the root included, and puts the recorded old
  // values back: the upper bound returns from 6 to 10.
  EXPECT_EQ(c->jobmarks[0] + root->jobmarks[0], 0);
  EXPECT_EQ(f.p->vars[1]->ub, 10);
  ASSERT_EQ(node_applyrootpath(f.m, nullptr, f.p, c), 0);
  // The root path gives the same bounds as node_applypath but leaves the marks alone, so the job
  // does not count as being at that node afterwards.
  EXPECT_EQ(f.p->vars[1]->ub, 6);
  EXPECT_EQ(c->jobmarks[0] + root->jobmarks[0], 0);
  EXPECT_EQ(node_applyrootpath(f.m, nullptr, f.p, nullptr), 0);
  node_discard(&c, f.m, &f.mx);
}

// A bound moved after the node's changes were recorded: a variable with an
// entry has its entry's new value replaced, one without gets an entry whose
// old value is the bound before the move; undoing the node restores the
// bounds from before the node, and a list that cannot grow changes nothing.
TEST(CmioNodePath, MoveBoundAfterRecording) {
  Chain f;
  for (int j = 0; j < 3; j++) f.addvar(0, 10, 1);
  node *root = f.child(nullptr, -1);
  ASSERT_EQ(node_applypath(nullptr, f.m->scratch, f.p, root, 0, 1), 0);
  std::vector<double> sl(3), su(3);
  prob_getbounds(f.p, sl.data(), su.data());
  ASSERT_EQ(var_setlb(f.p->vars[0], 2), 0);
  ASSERT_EQ(node_recordchanges(f.m, f.p, root, sl.data(), su.data()), 0);
  ASSERT_EQ(root->numlbchanges, 1);
  struct {
    int32_t var, upper;
    double value;
  } moves[] = {{0, 0, 4}, {1, 1, 7}, {2, 0, 1}, {1, 1, 5}};
  // Variable 0 already has the entry 0 to 2, which becomes 0 to 4. Variable 1 gets the upper entry
  // 10 to 7, and the second move turns it into 10 to 5. Variable 2 gets the lower entry 0 to 1. An
  // old value is never replaced, because undoing the node must reach the bounds from before it.
  for (const auto &mv : moves) ASSERT_EQ(node_movebound(f.m, f.p, root, mv.var, mv.upper, mv.value), 0);
  const double wantlb[] = {4, 0, 1}, wantub[] = {10, 5, 10};
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(f.p->vars[j]->lb, wantlb[j]) << j;
    EXPECT_EQ(f.p->vars[j]->ub, wantub[j]) << j;
  }
  ASSERT_EQ(root->numlbchanges, 2);
  EXPECT_EQ(root->lbchanges[0].var, 0);
  EXPECT_EQ(root->lbchanges[0].oldval, 0);
  EXPECT_EQ(root->lbchanges[0].newval, 4);
  EXPECT_EQ(root->lbchanges[1].var, 2);
  EXPECT_EQ(root->lbchanges[1].oldval, 0);
  ASSERT_EQ(root->numubchanges, 1);
  EXPECT_EQ(root->ubchanges[0].var, 1);
  EXPECT_EQ(root->ubchanges[0].oldval, 10);
  EXPECT_EQ(root->ubchanges[0].newval, 5);
  f.failnext();
  // Variable 2 has no upper entry, so the list must grow first. When that fails, the bound may not
  // move either, or it would change without a record that could undo it.
  EXPECT_EQ(node_movebound(f.m, f.p, root, 2, 1, 3), 1);
  f.fa.fail_at = 0;
  EXPECT_EQ(root->numubchanges, 1);
  EXPECT_EQ(f.p->vars[2]->ub, 10);
  // The path applied afresh gives the moved bounds; undone, the original ones.
  ASSERT_EQ(node_undopath(root, f.p, nullptr, 0, 1), 0);
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(f.p->vars[j]->lb, 0) << j;
    EXPECT_EQ(f.p->vars[j]->ub, 10) << j;
  }
  ASSERT_EQ(node_applypath(nullptr, f.m->scratch, f.p, root, 0, 1), 0);
  for (int j = 0; j < 3; j++) {
    EXPECT_EQ(f.p->vars[j]->lb, wantlb[j]) << j;
    EXPECT_EQ(f.p->vars[j]->ub, wantub[j]) << j;
  }
  ASSERT_EQ(node_undopath(root, f.p, nullptr, 0, 1), 0);
  node_discard(&root, f.m, &f.mx);
}

// Reduced-cost tightening on a relaxation whose basic solution is written by
// hand: x at its upper bound 10 with reduced cost -2 and dual objective -20;
// an incumbent of -15 leaves a gap of 5.
TEST(CmioNodePath, ReducedCostTightening) {
  const double inf = 1e30;
  // The cutoff of each case is the dual objective plus gap. A unit of movement away from the bound
  // costs |d|, so the variable can move by gap / |d| at most: 5 / 2 = 2.5, which leaves 7.5 to 10
  // at the upper bound and 0 to 2.5 at the lower.
  struct {
    int32_t type;
    double lb, ub, d;
    int32_t key;
    double gap, newlb, newub;
  } cases[] = {
      {0, 0, 10, -2, LRX_SK_UPR, 5, 7.5, 10},          // l' = u + gap / d
      {1, 0, 10, -2, LRX_SK_UPR, 5, 8, 10},            // rounded up for an integer
      {0, 0, 10, 2, LRX_SK_LOW, 5, 0, 2.5},            // at lower: u' = l + gap / d
      {1, 0, 10, 2, LRX_SK_LOW, 5, 0, 2},
      {0, 0, 10, -2, LRX_SK_UPR, -1, 0, 10},           // no gap
      {0, 0, 10, -1e-9, LRX_SK_UPR, 5, 0, 10},         // below the reduced-cost tolerance
      {0, 0, 10, -2, LRX_SK_BAS, 5, 0, 10},            // basic
      {0, -inf, 10, -2, LRX_SK_UPR, 5, 7.5, 10},       // -inf raised above -1e6
      {0, -inf, -2e6, -2, LRX_SK_UPR, 5, -inf, -2e6},  // but not to -2e6 - 2.5
      {0, 0, inf, 2, LRX_SK_LOW, 5, 0, 2.5},           // +inf lowered below 1e6
      {0, 2e6, inf, 2, LRX_SK_LOW, 5, 2e6, inf},       // but not to 2e6 + 2.5
  };
  int caseno = 0;
  for (auto &c : cases) {
    Relax f;
    f.s->infinity = inf;
    var *x = f.addvar(c.lb, c.ub, c.type, c.d);
    f.addvar(0, 0, 0, 0.5);  // a continuous cost: no objective granularity
    ASSERT_EQ(opti_makerelaxfromprob(f.p, f.m, f.s, f.e, &f.r), 0);
    const double at = c.key == LRX_SK_UPR ? c.ub : c.lb;
    // The solution stores the reduced cost as two nonnegative parts with d = sl - su. For d = -2
    // that is sl = 0 and su = 2.
    const double sl = c.d > 0 ? c.d : 0, su = c.d < 0 ? -c.d : 0;
    ASSERT_EQ(lyraxsol_setvarsolution(f.r->task, 0, LRX_SOL_BAS, c.key, at, sl, su, 0), 0);
    ASSERT_EQ(lyraxsol_setvarsolution(f.r->task, 1, LRX_SOL_BAS, LRX_SK_BAS, 0, 0, 0, 0), 0);
    double dual = 0;
    ASSERT_EQ(opti_getdualobj(f.r, &dual), 0);
    // The second variable is fixed at 0 and adds nothing, so the dual objective is d times the
    // bound, for example -2 * 10 = -20. A basic variable is set up without that relation and is
    // left out of the check.
    if (c.key != LRX_SK_BAS) ASSERT_NEAR(dual, c.d * at, 1e-9) << caseno;
    ASSERT_EQ(node_redcosttighten(f.m, f.s, f.p, f.r, dual + c.gap), 0);
    EXPECT_NEAR(x->lb, c.newlb, 1e-9) << caseno;
    EXPECT_NEAR(x->ub, c.newub, 1e-9) << caseno;
    caseno++;
  }
}

}  // namespace
