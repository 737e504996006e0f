#include "cmio/cut.h"

#include "cmio/lrxicon.h"

int32_t cut_create(mem *m, lrxicon *row, cut **out) {
  *out = nullptr;
  cut *c = nullptr;
  if (MEM_ALLOCARRAY(m, c, 1)) return 1;
  if (pthread_mutex_init(&c->mutex, nullptr) != 0) {
    MEM_FREE(m, c);
    return 1;
  }
  c->row = row;
  row->refcount++;
  c->efficacy = -1.0;
  c->orthogonality = 1.0;
  c->score = 0;
  c->refcount = 1;
  *out = c;
  return 0;
}

void cut_addref(cut *c) {
  pthread_mutex_lock(&c->mutex);
  c->refcount++;
  pthread_mutex_unlock(&c->mutex);
}

void cut_release(mem *m, cut **pc) {
  cut *c = *pc;
  *pc = nullptr;
  if (!c) return;
  pthread_mutex_lock(&c->mutex);
  const int64_t left = --c->refcount;
  pthread_mutex_unlock(&c->mutex);
  if (left == 0) cut_free(m, &c);
}

void cut_free(mem *m, cut **pc) {
  cut *c = *pc;
  if (!c) return;
  lrxicon_release(m, &c->row);
  pthread_mutex_destroy(&c->mutex);
  MEM_FREE(m, c);
  *pc = nullptr;
}

int32_t cutpool_create(mem *m, cutpool *parent, cutpool **out) {
  *out = nullptr;
  cutpool *c = nullptr;
  if (MEM_ALLOCARRAY(m, c, 1)) return 1;
  if (ptrarray_create(m, &c->cuts)) {
    MEM_FREE(m, c);
    return 1;
  }
  c->parent = parent;
  *out = c;
  return 0;
}

void cutpool_free(mem *m, cutpool **pp) {
  cutpool *c = *pp;
  if (!c) return;
  for (int32_t i = c->cuts->count - 1; i >= 0; i--) {
    cut *k = static_cast<cut *>(c->cuts->entries[i]);
    cut_release(m, &k);
  }
  ptrarray_free(m, &c->cuts);
  MEM_FREE(m, *pp);
}
