// Binary max-heap of int32 element numbers in a caller array, ordered by a
// caller key array indexed by element number. Position 0 holds an element of
// largest key; the children of position i are 2i + 1 and 2i + 2.
#pragma once
#include <cstdint>

void iheap_push(int32_t *size, int32_t *heap, const int32_t *keys, int32_t e);
// 1 and the top element, removed; 0 when the heap is empty.
int32_t iheap_pop(int32_t *size, int32_t *heap, const int32_t *keys, int32_t *e);
// Turns heap[0 .. n - 1] into a heap by pushing the elements in order.
void iheap_build(int32_t n, int32_t *heap, const int32_t *keys);
// -1 for 0, else 0.
int32_t iheap_flagmask(int32_t flag);
