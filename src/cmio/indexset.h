// A work list of indices in [0, n), each held at most once, on scratch
// blocks; and the propagation of binary fixings through cliques and
// implications that uses it.
#pragma once
#include "cmio/domprop.h"

struct indexset {
  int32_t *items;  // stack, a kind 0 scratch block
  int32_t top;
  int32_t *marks;  // one per index, a kind 1 (zeroed) scratch block
};

int32_t indexset_create(mem *m, indexset **out);
int32_t indexset_attach(buffer *b, indexset *s, int32_t n);
void indexset_add(indexset *s, int32_t i);
int32_t indexset_pop(indexset *s);
void indexset_clearmarks(const int32_t *items, int32_t *marks, int32_t n);
void indexset_detach(buffer *b, indexset *s);
void indexset_free(mem *m, indexset **ps);
// Fixes every binary the cliques force and tightens every bound the
// implications force, from the binaries (ids) just fixed in the bound arrays
// (by id), transitively. The hook sees each change before the array is
// written. *conflict 1 when the fixings contradict each other.
int32_t indexset_propagatefixings(mem *m, buffer *b, const prob *p, const int32_t *start, int32_t nstart,
                                  double *lbs, double *ubs, int32_t *conflict, domprop_hook hook, void *data);
