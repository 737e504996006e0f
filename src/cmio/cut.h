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
// Drops the pool's reference to each cut, from the last, and frees the pool.
void cutpool_free(mem *m, cutpool **pp);
