// Binary max-heap of element numbers.
#include "misc/iheap.h"

// Moves a hole instead of swapping: smaller parents drop into it and e is written once at the end,
// so heap[pos] need not hold e on entry.
int32_t iheap_siftup(int32_t pos, int32_t *heap, const int32_t *keys, int32_t e, int32_t *where) {
  while (pos > 0) {
    const int32_t parent = (pos - 1) / 2;
    if (!(keys[heap[parent]] < keys[e])) break;
    heap[pos] = heap[parent];
    if (where) where[heap[pos]] = pos;
    pos = parent;
  }
  heap[pos] = e;
  if (where) where[e] = pos;
  return pos;
}

int32_t iheap_siftdown(int32_t size, int32_t pos, int32_t *heap, const int32_t *keys, int32_t e, int32_t *where) {
  for (;;) {
    int32_t c = 2 * pos + 1;
    if (c >= size) break;
    // The last parent may have a left child only, hence the bound check before the right key is
    // read.
    if (c + 1 < size && keys[heap[c + 1]] > keys[heap[c]]) c++;
    if (!(keys[e] < keys[heap[c]])) break;
    heap[pos] = heap[c];
    if (where) where[heap[pos]] = pos;
    pos = c;
  }
  heap[pos] = e;
  if (where) where[e] = pos;
  return pos;
}

void iheap_push(int32_t *size, int32_t *heap, const int32_t *keys, int32_t e) {
  iheap_siftup((*size)++, heap, keys, e, nullptr);
}

int32_t iheap_pop(int32_t *size, int32_t *heap, const int32_t *keys, int32_t *e) {
  if (*size <= 0) return 0;
  *e = heap[0];
  int32_t n = --(*size);
  // The former last element refills the root; it is passed by value, before the sift overwrites
  // any place.
  if (n > 0) iheap_siftdown(n, 0, heap, keys, heap[n], nullptr);
  return 1;
}

void iheap_build(int32_t n, int32_t *heap, const int32_t *keys) {
  for (int32_t i = 0; i < n; i++) {
    int32_t size = i;
    // heap[0 .. i - 1] is already a heap, and heap[i] is read before the push writes, so building
    // in place loses nothing.
    iheap_push(&size, heap, keys, heap[i]);
  }
}

int32_t iheap_flagmask(int32_t flag) { return flag == 0 ? -1 : 0; }
