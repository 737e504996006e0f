// A growable array of borrowed pointers and a first-in-first-out queue built
// from two of them.
#pragma once
#include <cstdint>

#include "cmio/mem.h"

struct ptrarray {
  mem *owner;
  void **entries;  // the objects pointed to are not owned
  int32_t count;
  int32_t capacity;
};

struct ptrqueue {
  ptrarray *in;
  ptrarray *out;
};

typedef int32_t (*ptrarray_comparefn)(void **entries, int32_t i, int32_t j);

int32_t ptrarray_create(mem *m, ptrarray **out);
int32_t ptrarray_createreserved(mem *m, int32_t n, ptrarray **out);
int32_t ptrarray_reserve(ptrarray *a, int32_t n);
int32_t ptrarray_grow(ptrarray *a, void *p);
// Appends p; inline for the room-already-there case (the propagation queue
// pushes once per row change).
inline int32_t ptrarray_push(ptrarray *a, void *p) {
  if (a->count < a->capacity) {
    a->entries[a->count++] = p;
    return 0;
  }
  return ptrarray_grow(a, p);
}
void *ptrarray_get(const ptrarray *a, int32_t i);
inline void *ptrarray_pop(ptrarray *a) { return a->entries[--a->count]; }
void ptrarray_removeat(ptrarray *a, int32_t i);
int32_t ptrarray_removeptr(ptrarray *a, const void *p);
int32_t ptrarray_find(const ptrarray *a, const void *p, int32_t start);
int32_t ptrarray_copy(mem *m, void *const *entries, int32_t count, ptrarray **out);
void ptrarray_swap(void **entries, int32_t i, int32_t j);
void ptrarray_swapat(ptrarray *a, int32_t i, int32_t j);
void ptrarray_sort(ptrarray *a, ptrarray_comparefn compare);
void ptrarray_free(mem *m, ptrarray **pa);

// Removal from a plain list (entries, count): the last entry moves into the gap.
template <typename T>
inline void ptrarray_removefromlist(T *entries, int32_t *count, int32_t i) {
  entries[i] = entries[*count - 1];
  (*count)--;
}

int32_t ptrqueue_create(mem *m, ptrqueue **out);
// Moves the input side, reversed, onto the empty output side; 1 when room
// cannot be made, and then nothing moves.
int32_t ptrqueue_turn(ptrqueue *q);
inline int32_t ptrqueue_push(ptrqueue *q, void *p) { return ptrarray_push(q->in, p); }
// Takes the oldest entry into *out (left as it is when the queue is empty).
inline int32_t ptrqueue_pop(ptrqueue *q, void **out) {
  if (q->out->count == 0 && q->in->count > 0 && ptrqueue_turn(q)) return 1;
  if (q->out->count > 0) *out = ptrarray_pop(q->out);
  return 0;
}
void ptrqueue_free(mem *m, ptrqueue **pq);
inline int32_t ptrqueue_size(const ptrqueue *q) { return q->in->count + q->out->count; }
// Empties the queue, keeping its room.
inline void ptrqueue_clear(ptrqueue *q) { q->in->count = q->out->count = 0; }
