// Binary max-heap of element numbers.
#include "misc/iheap.h"

void iheap_push(int32_t *size, int32_t *heap, const int32_t *keys, int32_t e) {
  int32_t pos = (*size)++;
  heap[pos] = e;
  while (pos > 0) {
    int32_t parent = (pos - 1) / 2;
    if (!(keys[heap[parent]] < keys[e])) break;
    heap[pos] = heap[parent];
    heap[parent] = e;
    pos = parent;
  }
}

int32_t iheap_pop(int32_t *size, int32_t *heap, const int32_t *keys, int32_t *e) {
  if (*size <= 0) return 0;
  *e = heap[0];
  int32_t n = --(*size);
  if (n > 0) {
    int32_t x = heap[n], pos = 0;
    for (;;) {
      int32_t c = 2 * pos + 1;
      if (c >= n) break;
      if (c + 1 < n && keys[heap[c + 1]] > keys[heap[c]]) c++;
      if (!(keys[x] < keys[heap[c]])) break;
      heap[pos] = heap[c];
      pos = c;
    }
    heap[pos] = x;
  }
  return 1;
}

void iheap_build(int32_t n, int32_t *heap, const int32_t *keys) {
  for (int32_t i = 0; i < n; i++) {
    int32_t size = i;
    iheap_push(&size, heap, keys, heap[i]);
  }
}

int32_t iheap_flagmask(int32_t flag) { return flag == 0 ? -1 : 0; }
