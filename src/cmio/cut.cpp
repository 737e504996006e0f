/*
 * Holds cuts, which are rows shared by reference count, and the pools that collect them. A cut
 * keeps one reference to its row, and each pool entry keeps one to its cut. A pool can have a
 * parent, and the two are then addressed through one index range with the parent's cuts first.
 * Cuts are rated by how far a point violates them and by how little they run parallel to other
 * rows.
 */
#include "cmio/cut.h"

#include <cmath>

#include "cmio/buffer.h"
#include "cmio/lrxicon.h"
#include "cmio/noderec.h"

int32_t cut_create(mem *m, lrxicon *row, cut **out) {
  *out = nullptr;
  cut *c = nullptr;
  if (MEM_ALLOCARRAY(m, c, 1)) return 1;
  if (pthread_mutex_init(&c->mutex, nullptr) != 0) {
    MEM_FREE(m, c);
    return 1;
  }
  c->row = row;
  // The cut takes its own reference, so the caller keeps its reference and must still release it.
  row->refcount++;
  // Computed efficacies are at least 0, so -1 marks one that has not been computed yet.
  c->efficacy = -1.0;
  // This is the upper limit, from which cut_updateorthogonality can only go down.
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
  // The new count is copied under the lock, because once it is unlocked another holder may release
  // the cut and free it.
  const int64_t left = --c->refcount;
  pthread_mutex_unlock(&c->mutex);
  if (left == 0) cut_free(m, &c);
}

// Frees without looking at the count, so no other holder may remain.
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
  for (int32_t i = cutpool_count(c) - 1; i >= 0; i--) cutpool_remove(c, m, i);
  ptrarray_free(m, &c->cuts);
  MEM_FREE(m, *pp);
}

int32_t cutpool_add(cutpool *pool, mem *m, cut *c) {
  // The pool's own reference is taken first and given back if there is no room; the caller's stays
  // untouched either way.
  cut_addref(c);
  if (ptrarray_reserve(pool->cuts, pool->cuts->count + 1)) {
    cut_release(m, &c);
    return 1;
  }
  pool->cuts->entries[pool->cuts->count++] = c;
  return 0;
}

static int32_t owncount(const cutpool *pool) { return pool && pool->cuts ? pool->cuts->count : 0; }

int32_t cutpool_count(const cutpool *pool) { return pool ? owncount(pool) + owncount(pool->parent) : 0; }

// With three cuts in the parent, index 2 is the parent's last and index 4 is this pool's own slot
// 1.
cut *cutpool_get(const cutpool *pool, int32_t index) {
  const int32_t np = owncount(pool->parent);
  if (index < np) return static_cast<cut *>(pool->parent->cuts->entries[index]);
  return static_cast<cut *>(pool->cuts->entries[index - np]);
}

// Returns an index in the combined range that cutpool_get and cutpool_remove accept, or -1.
int32_t cutpool_find(const cutpool *pool, const cut *c) {
  if (!pool) return -1;
  if (pool->parent) {
    const int32_t i = ptrarray_find(pool->parent->cuts, c, 0);
    if (i >= 0) return i;
  }
  const int32_t i = ptrarray_find(pool->cuts, c, 0);
  return i >= 0 ? owncount(pool->parent) + i : -1;
}

// An index in the parent's range removes the cut from the parent itself, which also moves this
// pool's own cuts down by one index.
void cutpool_remove(cutpool *pool, mem *m, int32_t index) {
  const int32_t np = owncount(pool->parent);
  ptrarray *a = index < np ? pool->parent->cuts : pool->cuts;
  const int32_t i = index < np ? index : index - np;
  cut *c = static_cast<cut *>(a->entries[i]);
  ptrarray_removeat(a, i);
  cut_release(m, &c);
}

// Rebuilds the row in problem p, matching variables by position, so p must order them as the
// source's problem does.
int32_t cut_createfromrow(const lrxicon *src, mem *m, prob *p, cut **out) {
  *out = nullptr;
  lrxicon *r = nullptr;
  int32_t st = lrxicon_create(m, &r, p);
  // Room for every term at once: appending one by one reallocates all three
  // entry arrays for each term.
  if (!st) st = lrxicon_reserve(r, m, src->len);
  for (int32_t e = 0; !st && e < src->len; e++) st = lrxicon_addcoef(r, m, p->vars[src->var[e]], src->val[e]);
  if (!st) st = lrxicon_setlb(r, src->lb);
  if (!st) st = lrxicon_setub(r, src->ub);
  if (!st && cut_create(m, r, out)) st = 1;
  // Drops the reference from creation: on success the cut keeps the row alive, on failure the row
  // goes with it.
  lrxicon_release(m, &r);
  return st;
}

// Measures only the upper side. For 3x + 4y <= 5 at (1, 1) the activity is 7, the violation 2 and
// the norm 5, giving 0.4. Norms below 1 count as 1, so tiny coefficients do not inflate the
// result.
double cut_rowefficacy(const lrxicon *row, const double *x) {
  // An empty row has activity 0, so it is violated exactly when its upper side is negative.
  if (row->len == 0) return std::fmax(0.0, -row->ub);
  double act = 0, norm = 0;
  for (int32_t e = 0; e < row->len; e++) {
    act += row->val[e] * x[row->var[e]];
    norm += row->val[e] * row->val[e];
  }
  const double viol = act - row->ub > 0 ? act - row->ub : 0.0;
  return viol / std::fmax(1.0, std::sqrt(norm));
}

double cut_computeefficacy(cut *c, const double *x) { return c->efficacy = cut_rowefficacy(c->row, x); }

double cut_computescore(cut *c) { return c->score = c->efficacy + c->orthogonality; }

// Writes the value against this one row to out, while the cut keeps the smallest seen so far, that
// is, against its most parallel row.
int32_t cut_updateorthogonality(cut *c, mem *m, const lrxicon *other, double *out) {
  double par = 0;
  const int32_t st = lrxicon_parallelism(c->row, m, other, &par);
  if (st) return st;
  *out = 1 - par;
  c->orthogonality = std::fmin(c->orthogonality, 1 - par);
  return 0;
}

// Gives the absolute cosine of the angle between two rows, so opposite directions count as
// parallel. Coefficients (1, 1) and (1, 0) give 1 / sqrt(2), about 0.71. Both rows must use the
// same variable positions.
int32_t lrxicon_parallelism(const lrxicon *a, mem *m, const lrxicon *b, double *out) {
  const prob *p = a->prob;
  const int32_t n = p->numvarall > p->numvar ? p->numvarall : p->numvar;
  double *dense = nullptr;
  if (BUFFER_GET(m->scratch, dense, (uint64_t)(n + 1) * sizeof(double), 1)) return 1;
  double na = 0, nb = 0, dot = 0;
  for (int32_t e = 0; e < b->len; e++) {
    dense[b->var[e]] = b->val[e];
    nb += b->val[e] * b->val[e];
  }
  for (int32_t e = 0; e < a->len; e++) {
    dot += a->val[e] * dense[a->var[e]];
    na += a->val[e] * a->val[e];
  }
  // The block must go back all zero, and only b's positions were written.
  for (int32_t e = 0; e < b->len; e++) dense[b->var[e]] = 0;
  BUFFER_RELEASE(m->scratch, dense, 1);
  *out = std::fabs(dot) / (std::sqrt(na) * std::sqrt(nb));
  return 0;
}

// Keeps a cut only if its row's id still has an entry in the problem's id table. Going backwards
// keeps the indices still to be visited valid after a removal.
void node_dropremovedcuts(node *n, mem *m, const prob *p) {
  for (int32_t i = node_numcuts(n) - 1; i >= 0; i--) {
    const lrxicon *r = node_getcut(n, i)->row;
    const int32_t named = r->id >= 0 && r->id < p->consbyidcap && p->consbyid[r->id] != nullptr;
    if (!named) node_removecut(n, m, i);
  }
}
