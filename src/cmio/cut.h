// Cuts of the mixed-integer search: a constraint row shared by reference
// between nodes, pools and separators. The count changes only under the
// cut's own mutex; whoever drops the last reference frees the cut.
#pragma once
#include <pthread.h>

#include <cstdint>

#include "cmio/prob.h"

struct cut {
  lrxicon *row;  // the cut holds one reference to it
  double efficacy;
  double orthogonality;
  double score;
  int64_t refcount;
  pthread_mutex_t mutex;
};

// A cut on the row with reference count 1 (the caller's); the row's count
// grows by one. 1 when out of memory, nothing made.
int32_t cut_create(mem *m, lrxicon *row, cut **out);
void cut_addref(cut *c);
// Drops one reference under the cut's mutex and frees the cut with the
// last one; the caller's pointer is cleared in any case.
void cut_release(mem *m, cut **pc);
// Frees a cut whose last reference was dropped.
void cut_free(mem *m, cut **pc);

// A cut pool: a list of cuts, each entry holding one reference, and the
// parent pool whose list counts with it (one level).
struct cutpool {
  cutpool *parent;
  double value;
  ptrarray *cuts;
};

int32_t cutpool_create(mem *m, cutpool *parent, cutpool **out);
// Removes and releases every cut of the pool's index range, last index first
// (its own cuts, then its parent's), and frees the pool.
void cutpool_free(mem *m, cutpool **pp);
// Takes a reference and appends the cut to the pool's own list; 1 when the
// list cannot grow (the count as it was).
int32_t cutpool_add(cutpool *pool, mem *m, cut *c);
// The index space of a pool: the parent's own cuts, then the pool's own.
// The count is 0 for a missing pool.
int32_t cutpool_count(const cutpool *pool);
cut *cutpool_get(const cutpool *pool, int32_t index);
// The index of the cut, -1 when neither list holds it.
int32_t cutpool_find(const cutpool *pool, const cut *c);
// Takes the cut at the index out of the list that holds it and releases it.
void cutpool_remove(cutpool *pool, mem *m, int32_t index);

// A cut on a new row of the problem (not added to it) holding the source
// row's terms and bounds; the cut holds the row's only reference.
int32_t cut_createfromrow(const lrxicon *src, mem *m, prob *p, cut **out);
// Efficacy of a row read as a.x <= upper bound at a point by variable
// position: the violation over max(1, |a|); an empty row gives max(0, -ub).
double cut_rowefficacy(const lrxicon *row, const double *x);
double cut_computeefficacy(cut *c, const double *x);
double cut_computescore(cut *c);
// Lowers the orthogonality by the parallelism to another row; 1 - p in *out.
int32_t cut_updateorthogonality(cut *c, mem *m, const lrxicon *other, double *out);
// |a.b| / (|a| |b|) of two rows of one problem (NaN with an empty row).
int32_t lrxicon_parallelism(const lrxicon *a, mem *m, const lrxicon *b, double *out);

struct node;
// Releases every cut of the node's list whose row is no longer a row of the
// problem by identifier, from the last cut.
void node_dropremovedcuts(node *n, mem *m, const prob *p);
