// The node record: creation, release of node chains, branching, cut lists,
// path bounds and the packed warm-start basis.
#include <cmath>
#include <cstdio>

#include "cmio/babjob.h"
#include "cmio/buffer.h"
#include "cmio/cut.h"
#include "cmio/lrxi.h"
#include "cmio/noderec.h"
#include "cmio/opti.h"

// A null mutex is skipped, so callers that pass no mutex pair run the same code without locking.
static void lock(pthread_mutex_t *mu) {
  if (mu) pthread_mutex_lock(mu);
}
static void unlock(pthread_mutex_t *mu) {
  if (mu) pthread_mutex_unlock(mu);
}

// The new basis starts with one reference, which belongs to the caller.
int32_t nodebasis_create(mem *m, nodebasis **out) {
  *out = nullptr;
  nodebasis *b = nullptr;
  if (MEM_ALLOCARRAY(m, b, 1)) return 1;
  b->refcount = 1;
  *out = b;
  return 0;
}

// Frees without looking at the reference count; holders of a shared basis go through
// nodebasis_release.
void nodebasis_free(mem *m, nodebasis **pb) {
  if (!*pb) return;
  MEM_FREE(m, (*pb)->concodes);
  MEM_FREE(m, (*pb)->varcodes);
  MEM_FREE(m, *pb);
}

// Clears the caller's pointer and gives its reference back. The remaining count is copied under
// the lock, so only the thread that drops the last reference sees 0, and it can free after
// unlocking.
void nodebasis_release(nodebasis **pb, mem *m, lrxi_mutexpair *mx) {
  nodebasis *b = *pb;
  *pb = nullptr;
  if (!b) return;
  lock(mx ? &mx->basis : nullptr);
  const int32_t left = --b->refcount;
  unlock(mx ? &mx->basis : nullptr);
  if (left == 0) nodebasis_free(m, &b);
}

static void basis_addref(nodebasis *b, lrxi_mutexpair *mx) {
  lock(mx ? &mx->basis : nullptr);
  b->refcount++;
  unlock(mx ? &mx->basis : nullptr);
}

// Stores each key as key - 1 in two bits, 16 keys to a word, the first in the lowest bits. Keys 1,
// 3, 2 become codes 0, 2, 1 and the word 0 + 8 + 16 = 24. Only keys 1 to 4 survive the round trip,
// as the mask cuts off higher bits.
void nodebasis_pack(const int32_t *keys, uint32_t *codes, int32_t n) {
  for (int32_t w = 0; w * 16 < n; w++) {
    uint32_t word = 0;
    const int32_t end = n - w * 16 < 16 ? n - w * 16 : 16;
    for (int32_t k = 0; k < end; k++) word |= ((uint32_t)(keys[w * 16 + k] - 1) & 3u) << (2 * k);
    codes[w] = word;
  }
}

// Reverses the packing: for word 24 and k = 1, (24 >> 2) & 3 is 2, so the key is 3. The codes must
// cover n keys.
void nodebasis_unpack(const uint32_t *codes, int32_t *keys, int32_t n) {
  for (int32_t k = 0; k < n; k++) keys[k] = (int32_t)((codes[k / 16] >> (2 * (k % 16))) & 3u) + 1;
}

// Replaces the contents of b with the relaxation's current basis. Both code arrays are resized
// before the keys are fetched, and packing starts only when every earlier step has succeeded.
int32_t nodebasis_store(nodebasis *b, mem *m, opti_relax *r) {
  const int32_t nc = opti_getnumcon(r), nv = opti_getnumvar(r);
  int32_t *cs = nullptr, *vs = nullptr;
  int32_t st = BUFFER_GET(m->scratch, cs, (uint64_t)(nc + 1) * sizeof(int32_t), 0);
  if (!st) st = BUFFER_GET(m->scratch, vs, (uint64_t)(nv + 1) * sizeof(int32_t), 0);
  if (!st) {
    uint32_t *vc = b->varcodes, *cc = b->concodes;
    if (MEM_RESIZEARRAY(m, vc, nodebasis_wordcount(nv))) {
      st = 1;
    } else {
      // Each resized array is stored back at once, so b keeps a valid pointer even if the second
      // resize fails.
      b->varcodes = vc;
      if (MEM_RESIZEARRAY(m, cc, nodebasis_wordcount(nc)))
        st = 1;
      else
        b->concodes = cc;
    }
  }
  if (!st) st = opti_getbasiskeys(r, cs, vs);
  if (!st) {
    // Only the number of rows is recorded. Loading relies on the relaxation having the same number
    // of variables as here.
    b->numcon = nc;
    nodebasis_pack(cs, b->concodes, nc);
    nodebasis_pack(vs, b->varcodes, nv);
  }
  // The buffers go back in the reverse order of taking them.
  if (vs) BUFFER_RELEASE(m->scratch, vs, 0);
  if (cs) BUFFER_RELEASE(m->scratch, cs, 0);
  return st;
}

// Puts the node's stored basis into a relaxation whose row count may have changed since. The node
// must have a basis.
int32_t nodebasis_load(const node *n, mem *m, opti_relax *r) {
  const nodebasis *b = n->basis;
  const int32_t nc = opti_getnumcon(r), nv = opti_getnumvar(r);
  int32_t *keys = nullptr;
  // One buffer serves the rows first and then the variables, so it takes the larger size.
  const int32_t most = nc > nv ? nc : nv;
  int32_t st = BUFFER_GET(m->scratch, keys, (uint64_t)(most + 1) * sizeof(int32_t), 0);
  if (!st) {
    const int32_t known = b->numcon < nc ? b->numcon : nc;
    nodebasis_unpack(b->concodes, keys, known);
    // Rows beyond the stored ones start as basic: with 3 rows stored and 5 present, rows 3 and 4
    // get LRX_SK_BAS. With fewer rows present, the surplus codes are ignored.
    for (int32_t i = known; i < nc; i++) keys[i] = LRX_SK_BAS;
    st = opti_putkeys(r, 1, keys, nc);
    if (!st) nodebasis_unpack(b->varcodes, keys, nv);
    if (!st) st = opti_putkeys(r, 0, keys, nv);
  }
  if (keys) BUFFER_RELEASE(m->scratch, keys, 0);
  return st;
}

// Appends one cut with a reference of its own; a list that cannot grow gives
// the reference back (freeing the cut when it was the last) and 1.
static int32_t appendcut(ptrarray *list, mem *m, cut *c) {
  cut_addref(c);
  if (ptrarray_push(list, c)) {
    cut_release(m, &c);
    return 1;
  }
  return 0;
}

// Makes a root when parent is null, otherwise a child that inherits depth, bound, estimate, basis
// and cuts. The child is counted in the parent only after the last step that can fail, so a failed
// creation leaves the parent unchanged.
int32_t node_create(mem *m, lrxi_mutexpair *mx, node **out, node *parent, const var *v, int32_t dir, double value,
                    int32_t numjobs) {
  *out = nullptr;
  node *n = nullptr;
  if (MEM_ALLOCARRAY(m, n, 1)) return 1;
  n->parent = parent;
  n->branchdir = dir;
  // An index of -1 marks a node without a branching, which node_getbounds tests for.
  n->branchvar = v ? v->index : -1;
  n->branchval = value;
  n->qpos[0] = n->qpos[1] = -1;
  if (numjobs > 0 && MEM_ALLOCARRAY(m, n->jobmarks, numjobs)) {
    // node_destroy rather than node_discard, because the parent has not counted this child yet and
    // its count must not go down.
    node_destroy(m, mx, &n);
    return 1;
  }
  if (!parent) {
    *out = n;
    return 0;
  }
  n->depth = parent->depth + 1;
  n->lowerbound = parent->lowerbound;
  n->lbvalid = parent->lbvalid;
  if (parent->estvalid) {
    n->estimate = parent->estimate;
    n->estvalid = 1;
  }
  if (parent->basis) {
    // The basis is shared, not copied, so the child needs a reference of its own.
    basis_addref(parent->basis, mx);
    n->basis = parent->basis;
  }
  lock(mx ? &mx->tree : nullptr);
  // This count keeps the parent alive: node_discard frees an ancestor only when it reaches 0.
  parent->livechildren++;
  unlock(mx ? &mx->tree : nullptr);
  // Cuts the list cannot take are not an error: the child keeps fewer.
  if (node_numcuts(parent) > 0 && !ptrarray_createreserved(m, parent->cuts->count, &n->cuts)) {
    for (int32_t i = 0; i < parent->cuts->count; i++)
      if (appendcut(n->cuts, m, static_cast<cut *>(parent->cuts->entries[i]))) break;
  }
  *out = n;
  return 0;
}

void node_dropcuts(node *n, mem *m) {
  if (!n->cuts) return;
  for (int32_t i = 0; i < n->cuts->count; i++) {
    cut *c = static_cast<cut *>(n->cuts->entries[i]);
    cut_release(m, &c);
  }
  ptrarray_free(m, &n->cuts);
}

void node_dropchanges(node *n, mem *m) {
  MEM_FREE(m, n->lbchanges);
  MEM_FREE(m, n->ubchanges);
  n->numlbchanges = n->numubchanges = 0;
}

// Frees the node and what it holds but leaves the parent's child count alone. It takes the basis
// lock, and node_discard calls it with the tree lock held, so the order is tree before basis; code
// holding the basis lock must not take the tree lock.
void node_destroy(mem *m, lrxi_mutexpair *mx, node **pn) {
  node *n = *pn;
  if (!n) return;
  MEM_FREE(m, n->lbchanges);
  MEM_FREE(m, n->ubchanges);
  MEM_FREE(m, n->jobmarks);
  nodebasis_release(&n->basis, m, mx);
  node_dropcuts(n, m);
  MEM_FREE(m, n);
  *pn = nullptr;
}

// Destroys a node and then each ancestor left without living children. If a node was the only
// child of a parent that has another child's sibling chain above it, the walk frees the parent and
// stops at the first ancestor still in use. The whole walk holds the tree lock, since other jobs
// may change the same counts.
void node_discard(node **pn, mem *m, lrxi_mutexpair *mx) {
  node *n = *pn;
  *pn = nullptr;
  if (!n) return;
  lock(mx ? &mx->tree : nullptr);
  node *p = n->parent;
  if (p) p->livechildren--;
  node_destroy(m, mx, &n);
  while (p && p->livechildren == 0) {
    node *q = p->parent;
    if (q) q->livechildren--;
    node_destroy(m, mx, &p);
    p = q;
  }
  unlock(mx ? &mx->tree : nullptr);
}

// Creates both children and puts them into the job's tree. On failure n is freed as well, so the
// caller must not use it after a result of 1.
int32_t node_branch(babjob *job, node *n, const var *v, double value) {
  mem *m = job->mem;
  lrxi_mutexpair *mx = job->owner->mutexes;
  const int32_t numjobs = job->owner->numjobs;
  node *down = nullptr, *up = nullptr;
  if (node_create(m, mx, &down, n, v, 0, value, numjobs)) {
    node_discard(&n, m, mx);
    return 1;
  }
  if (node_create(m, mx, &up, n, v, 1, value, numjobs)) {
    // Discarding the down child leaves n without children, so the same call frees n too.
    node_discard(&down, m, mx);
    return 1;
  }
  // The children hold their own references by now, so n can give up its basis and cuts. It stays
  // as a link of the path, with its bound changes.
  nodebasis_release(&n->basis, m, mx);
  node_dropcuts(n, m);
  if (tree_addchild(job->tree, down) || tree_addchild(job->tree, up)) {
    // The tree's list is emptied before the children are freed, so that it keeps no pointer to a
    // freed node.
    while (tree_numchildren(job->tree) > 0)
      tree_removenode(job->tree, static_cast<node *>(job->tree->children->entries[0]));
    node_discard(&down, m, mx);
    node_discard(&up, m, mx);
    return 1;
  }
  // An answer of 1 from the rule prefers the up child, any other the down child, so exactly one of
  // them is marked.
  const int32_t preferup = job->branchrule(job, prob_getvar(job->prob, up->branchvar), up->branchval) == 1;
  up->preferred = preferup ? 1 : 0;
  down->preferred = preferup ? 0 : 1;
  return 0;
}

int32_t node_getestimate(const node *n, double *estimate) {
  if (!n->estvalid) return 0;
  *estimate = n->estimate;
  return 1;
}

int32_t node_findcut(const node *n, const cut *c) { return n->cuts ? ptrarray_find(n->cuts, c, 0) : -1; }

void node_removecut(node *n, mem *m, int32_t position) {
  cut *c = static_cast<cut *>(n->cuts->entries[position]);
  ptrarray_removeat(n->cuts, position);
  // Released last, since this may free the cut.
  cut_release(m, &c);
}

int32_t node_addcut(node *n, mem *m, cut *c) {
  if (!n->cuts && ptrarray_create(m, &n->cuts)) return 1;
  return appendcut(n->cuts, m, c);
}

// A failure midway keeps the cuts added so far. An empty input creates no list for a node that has
// none.
int32_t node_addcuts(node *n, mem *m, const ptrarray *cuts) {
  if (!n->cuts) {
    if (cuts->count == 0) return 0;
    if (ptrarray_createreserved(m, cuts->count, &n->cuts)) return 1;
  }
  for (int32_t i = 0; i < cuts->count; i++)
    if (node_addcut(n, m, static_cast<cut *>(cuts->entries[i]))) return 1;
  return 0;
}

// Valid only for i below node_numcuts, which also covers a node without a list.
cut *node_getcut(const node *n, int32_t i) { return static_cast<cut *>(n->cuts->entries[i]); }
int32_t node_numcuts(const node *n) { return n->cuts ? n->cuts->count : 0; }

void node_releasebasis(node *n, mem *m, lrxi_mutexpair *mx) { nodebasis_release(&n->basis, m, mx); }

// Computes the bounds at a node into lb and ub without touching the problem's variables: the
// source bounds first, then the recorded changes from the root down to n, so the deepest change
// wins. The arrays are indexed by variable index.
int32_t node_getpathbounds(mem *m, const node *n, const prob *p, const double *srclb, const double *srcub,
                           double *lb, double *ub) {
  const node **path = nullptr;
  if (BUFFER_GET(m->scratch, path, (uint64_t)(n->depth + 1) * sizeof(node *), 0)) return 1;
  for (int32_t j = 0; j < p->numvar; j++) {
    const int32_t k = p->vars[j]->index;
    lb[k] = srclb[k];
    ub[k] = srcub[k];
  }
  int32_t len = 0;
  for (const node *x = n; x; x = x->parent) path[len++] = x;
  for (int32_t d = len - 1; d >= 0; d--) {
    const node *x = path[d];
    for (int32_t i = 0; i < x->numlbchanges; i++) lb[x->lbchanges[i].var] = x->lbchanges[i].newval;
    for (int32_t i = 0; i < x->numubchanges; i++) ub[x->ubchanges[i].var] = x->ubchanges[i].newval;
  }
  BUFFER_RELEASE(m->scratch, path, 0);
  return 0;
}

// Adds the node's own branching after the path bounds, replacing whatever they gave for that
// variable. A value of 2.4 sets lb to 3 for direction 1 and ub to 2 otherwise.
int32_t node_getbounds(mem *m, const node *n, const prob *p, const double *srclb, const double *srcub, double *lb,
                       double *ub) {
  if (node_getpathbounds(m, n, p, srclb, srcub, lb, ub)) return 1;
  if (n->branchvar >= 0) {
    if (n->branchdir == 1)
      lb[n->branchvar] = std::ceil(n->branchval);
    else
      ub[n->branchvar] = std::floor(n->branchval);
  }
  return 0;
}

static const char *const NODE_STATUS_NAMES[] = {
    "NODE_STATUS_SOLVED_TO_OPTIMALITY", "NODE_STATUS_INFEASIBLE",
    "NODE_STATUS_OBJ_CUTOFF",           "NODE_STATUS_INT_FEAS_CUTOFF",
    "NODE_STATUS_INFEASIBLE_OR_UNBOUNDED", "NODE_STATUS_UNKNOWN",
};

const char *node_statusname(int32_t status) {
  return status >= 0 && status <= 5 ? NODE_STATUS_NAMES[status] : "NODE_STATUS_UNKNOWN";
}

void node_print(const node *n) {
  char lbtext[32] = "NONE", esttext[32] = "NONE";
  if (n->lbvalid) std::snprintf(lbtext, sizeof lbtext, "%e", n->lowerbound);
  if (n->estvalid) std::snprintf(esttext, sizeof esttext, "%e", n->estimate);
  std::printf("id = %d, lowerbound = %s, estimate = %s, depth = %d, branchvar = %d, branchdir = %d, "
              "branchvarsolval = %.6e, cuts = %d",
              0, lbtext, esttext, n->depth, n->branchvar, n->branchdir, n->branchval, node_numcuts(n));
  if (n->parent) std::printf(" parent %d", 0);
  std::printf("\n");
}

int64_t lrxi_numopennodes(const lrxi *o) {
  int64_t n = o->queue ? nodepqueue_count(o->queue) : 0;
  for (int32_t j = 0; j < o->numjobs; j++)
    if (o->jobs[j] && o->jobs[j]->tree) n += tree_numopen(o->jobs[j]->tree);
  return n;
}

// Takes the smallest lower bound among the queue's top node and the best node of each job's tree.
// It returns 0 as soon as one of these has no valid bound, and *bound is then not meaningful. With
// no open node it returns 1 and 1e30.
int32_t lrxi_bestbound(const lrxi *o, double *bound) {
  *bound = 1e30;
  if (o->queue && nodepqueue_count(o->queue) > 0) {
    const node *t = nodepqueue_top(o->queue, 0);
    if (!t->lbvalid) return 0;
    *bound = t->lowerbound;
  }
  for (int32_t j = 0; j < o->numjobs; j++) {
    if (!o->jobs[j] || !o->jobs[j]->tree) continue;
    const node *b = tree_best(o->jobs[j]->tree, 0);
    if (!b) continue;
    if (!b->lbvalid) return 0;
    if (b->lowerbound < *bound) *bound = b->lowerbound;
  }
  return 1;
}
