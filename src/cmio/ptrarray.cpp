/*
 * Manages growable arrays of borrowed pointers and a queue made from two of them. An append
 * without room goes through ptrarray_grow to ptrarray_reserve, which alone reallocates entries,
 * using the owner's allocator. The queue pushes onto one array and pops from the end of the other,
 * which ptrqueue_turn refills in reverse. Freeing releases the arrays, not the objects they point
 * to.
 */
#include "cmio/ptrarray.h"

#include "cmio/mioutil.h"

// The zeroed record starts with null entries and no capacity, so the first reserve makes the
// block.
int32_t ptrarray_create(mem *m, ptrarray **out) {
  ptrarray *a = static_cast<ptrarray *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(ptrarray)));
  *out = a;
  if (!a) return 1;
  a->owner = m;
  return 0;
}

int32_t ptrarray_createreserved(mem *m, int32_t n, ptrarray **out) {
  if (ptrarray_create(m, out)) return 1;
  if (ptrarray_reserve(*out, n)) {
    ptrarray_free(m, out);
    return 1;
  }
  return 0;
}

int32_t ptrarray_reserve(ptrarray *a, int32_t n) {
  if (a->capacity >= n) return 0;
  // Doubling keeps repeated appends cheap: from capacity 8, a need of 9 gives 16 and a need of 40
  // gives 40. The 64-bit product cannot overflow, and the cap below still covers n.
  int64_t cap = 2 * (int64_t)a->capacity >= n ? 2 * (int64_t)a->capacity : n;
  if (cap > INT32_MAX) cap = INT32_MAX;
  void **p = static_cast<void **>(
      sysenv_reallocn(a->owner->sys, __FILE__, __LINE__, a->entries, (uint64_t)cap, sizeof(void *)));
  if (!p) return 1;
  a->entries = p;
  a->capacity = (int32_t)cap;
  return 0;
}

int32_t ptrarray_grow(ptrarray *a, void *p) {
  // The count is tested first because count + 1 would overflow at INT32_MAX.
  if (a->count == INT32_MAX || ptrarray_reserve(a, a->count + 1)) return 1;
  a->entries[a->count++] = p;
  return 0;
}

void *ptrarray_get(const ptrarray *a, int32_t i) { return a->entries[i]; }

// Order is not kept: a caller looping forward must look at position i again.
void ptrarray_removeat(ptrarray *a, int32_t i) { ptrarray_removefromlist(a->entries, &a->count, i); }

// Removes the first match only; returns 1 if there was one, else 0.
int32_t ptrarray_removeptr(ptrarray *a, const void *p) {
  int32_t i = ptrarray_find(a, p, 0);
  if (i < 0) return 0;
  ptrarray_removeat(a, i);
  return 1;
}

int32_t ptrarray_find(const ptrarray *a, const void *p, int32_t start) {
  for (int32_t i = start < 0 ? 0 : start; i < a->count; i++)
    if (a->entries[i] == p) return i;
  return -1;
}

int32_t ptrarray_copy(mem *m, void *const *entries, int32_t count, ptrarray **out) {
  if (ptrarray_createreserved(m, count, out)) return 1;
  for (int32_t i = 0; i < count; i++) (*out)->entries[i] = entries[i];
  (*out)->count = count;
  return 0;
}

void ptrarray_swap(void **entries, int32_t i, int32_t j) {
  void *t = entries[i];
  entries[i] = entries[j];
  entries[j] = t;
}

void ptrarray_swapat(ptrarray *a, int32_t i, int32_t j) { ptrarray_swap(a->entries, i, j); }

// The comparison receives positions in entries, not the pointers themselves.
void ptrarray_sort(ptrarray *a, ptrarray_comparefn compare) {
  void **e = a->entries;
  mioutil_heapsort(
      a->count, [&](int32_t i, int32_t j) { return compare(e, i, j); }, [&](int32_t i, int32_t j) { ptrarray_swap(e, i, j); },
      nullptr);
}

void ptrarray_free(mem *m, ptrarray **pa) {
  if (!pa || !*pa) return;
  if ((*pa)->entries) sysenv_free(m->sys, __FILE__, __LINE__, (*pa)->entries);
  sysenv_free(m->sys, __FILE__, __LINE__, *pa);
  *pa = nullptr;
}

int32_t ptrqueue_create(mem *m, ptrqueue **out) {
  ptrqueue *q = static_cast<ptrqueue *>(sysenv_calloc(m->sys, __FILE__, __LINE__, 1, sizeof(ptrqueue)));
  *out = q;
  if (!q) return 1;
  // On failure *out keeps the partial queue, which ptrqueue_free can release since it skips null
  // arrays.
  if (ptrarray_create(m, &q->in)) return 1;
  return ptrarray_create(m, &q->out);
}

int32_t ptrqueue_turn(ptrqueue *q) {
  // Room made once: when it cannot be made nothing moves.
  ptrarray *in = q->in, *o = q->out;
  if (ptrarray_reserve(o, in->count)) return 1;
  // Pushed A, B, C become C, B, A, so popping from the end yields A first.
  for (int32_t k = 0; k < in->count; k++) o->entries[k] = in->entries[in->count - 1 - k];
  o->count = in->count;
  in->count = 0;
  return 0;
}

void ptrqueue_free(mem *m, ptrqueue **pq) {
  if (!pq || !*pq) return;
  ptrarray_free(m, &(*pq)->out);
  ptrarray_free(m, &(*pq)->in);
  sysenv_free(m->sys, __FILE__, __LINE__, *pq);
  *pq = nullptr;
}

