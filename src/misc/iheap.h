// Binary max-heap of int32 element numbers in a caller array, ordered by a
// caller key array indexed by element number. Position 0 holds an element of
// largest key; the children of position i are 2i + 1 and 2i + 2.
#pragma once
#include <cstdint>

// The sift loops: move e from place pos up (or down within size) and store
// it; where, when given, receives the new place of every element moved.
// Equal keys stop a move; going down takes the right child only when its key
// is strictly larger. Both return e's final place.
int32_t iheap_siftup(int32_t pos, int32_t *heap, const int32_t *keys, int32_t e, int32_t *where);
int32_t iheap_siftdown(int32_t size, int32_t pos, int32_t *heap, const int32_t *keys, int32_t e, int32_t *where);

void iheap_push(int32_t *size, int32_t *heap, const int32_t *keys, int32_t e);
// 1 and the top element, removed; 0 when the heap is empty.
int32_t iheap_pop(int32_t *size, int32_t *heap, const int32_t *keys, int32_t *e);
// Turns heap[0 .. n - 1] into a heap by pushing the elements in order.
void iheap_build(int32_t n, int32_t *heap, const int32_t *keys);
// -1 for 0, else 0.
int32_t iheap_flagmask(int32_t flag);
