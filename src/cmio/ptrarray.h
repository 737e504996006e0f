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
int32_t ptrarray_push(ptrarray *a, void *p);
void *ptrarray_get(const ptrarray *a, int32_t i);
void *ptrarray_pop(ptrarray *a);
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
int32_t ptrqueue_push(ptrqueue *q, void *p);
int32_t ptrqueue_pop(ptrqueue *q, void **out);
void ptrqueue_free(mem *m, ptrqueue **pq);
int32_t ptrqueue_size(const ptrqueue *q);
