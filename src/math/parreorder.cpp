// Parallel reordering of the elimination tree (the linked node list is inline in the header).
#include "math/parreorder.h"

#include <cmath>

#include "cpub/rvecsort.h"
#include "cpub/sysenv.h"

namespace {

// A forest as child lists in a preallocated pool of entries; -1 is none.
struct tree {
  int32_t *first, *last;         // per node: first and last child entry
  int32_t *id, *next, *prev;     // per entry
  int32_t capacity, taken;
};

struct state {
  sysenv *sys;
  int32_t n;
  const int32_t *colcount;
  tree etree;    // elimination tree, after amalgamation
  tree merged;   // merge forest: the children of x are the nodes merged into x
  int32_t *hasparent;
  int32_t *cols;
  int64_t *nz;
  int32_t *parent;  // parent in the amalgamated tree (-1 for roots)
  int32_t *height;
  double *work;
  int32_t *levelhead, *levelnext;  // level lists, nodes added at the front
  int32_t *order;                  // supernode order of the cut
  int32_t *stack, *scan;           // postorder: node and current child entry
  int32_t *post;                   // postorder of the amalgamated tree
  int32_t *infront;                // frontier flag per node
  int32_t *rootpos;                // part roots in placement order, then sort scratch
  double *rootkey;
  int32_t *sortperm, *sortstack;
  int32_t *tmp;
};

template <typename T>
T *take(state *s, int64_t n, bool *ok) {
  T *p = SYSENV_ALLOC(s->sys, T, n > 0 ? n : 1);
  if (!p) *ok = false;
  return p;
}

bool tree_make(state *s, tree *t, int32_t capacity) {
  bool ok = true;
  t->first = take<int32_t>(s, s->n, &ok);
  t->last = take<int32_t>(s, s->n, &ok);
  t->id = take<int32_t>(s, capacity, &ok);
  t->next = take<int32_t>(s, capacity, &ok);
  t->prev = take<int32_t>(s, capacity, &ok);
  t->capacity = capacity;
  t->taken = 0;
  if (ok)
    for (int32_t i = 0; i < s->n; i++) t->first[i] = t->last[i] = -1;
  return ok;
}

void tree_free(sysenv *sys, tree *t) {
  SYSENV_FREE(sys, t->first);
  SYSENV_FREE(sys, t->last);
  SYSENV_FREE(sys, t->id);
  SYSENV_FREE(sys, t->next);
  SYSENV_FREE(sys, t->prev);
}

void tree_append(sysenv *sys, tree *t, int32_t x, int32_t c) {
  SYSENV_ASSERT(sys, t->taken < t->capacity);
  int32_t e = t->taken++;
  t->id[e] = c;
  t->next[e] = -1;
  t->prev[e] = t->last[x];
  if (t->last[x] >= 0)
    t->next[t->last[x]] = e;
  else
    t->first[x] = e;
  t->last[x] = e;
}

void tree_unlink(tree *t, int32_t x, int32_t e) {
  if (t->prev[e] >= 0)
    t->next[t->prev[e]] = t->next[e];
  else
    t->first[x] = t->next[e];
  if (t->next[e] >= 0)
    t->prev[t->next[e]] = t->prev[e];
  else
    t->last[x] = t->prev[e];
}

// Moves the whole child list of y to the end of x's list.
void tree_splice(tree *t, int32_t x, int32_t y) {
  if (t->first[y] < 0) return;
  if (t->last[x] >= 0) {
    t->next[t->last[x]] = t->first[y];
    t->prev[t->first[y]] = t->last[x];
  } else {
    t->first[x] = t->first[y];
  }
  t->last[x] = t->last[y];
  t->first[y] = t->last[y] = -1;
}

// Postorder of the forest (roots ascending, children in list order) by an
// explicit stack; visit(x) runs after x's children. Returns the node count.
template <typename F>
int32_t postorder(state *s, const tree *t, F visit) {
  int32_t count = 0;
  for (int32_t r = 0; r < s->n; r++) {
    if (s->hasparent[r]) continue;
    int32_t top = 0;
    s->stack[top] = r;
    s->scan[top] = t->first[r];
    top++;
    while (top > 0) {
      int32_t e = s->scan[top - 1];
      if (e >= 0) {
        s->scan[top - 1] = t->next[e];
        int32_t c = t->id[e];
        s->stack[top] = c;
        s->scan[top] = t->first[c];
        top++;
      } else {
        visit(s->stack[--top]);
        count++;
      }
    }
  }
  return count;
}

// Merges into x every child whose merge adds at most 10 % explicit zeros,
// then hands x the children of the merged nodes (those are not tested).
void amalgamate(state *s, int32_t x) {
  const int32_t *colcount = s->colcount;
  tree *t = &s->etree;
  int32_t firstmerged = -1, lastmerged = -1;  // merged children, in merge order, via the tmp links
  for (int32_t e = t->first[x]; e >= 0;) {
    int32_t enext = t->next[e];
    int32_t c = t->id[e];
    int64_t a = (int64_t)s->cols[x] + s->cols[c];
    int64_t b = s->nz[x] + s->nz[c];
    int64_t z = a * colcount[x] + a * (a - 1) / 2 - b;
    SYSENV_ASSERT(s->sys, z >= 0);
    double q = (double)z / (double)b;  // NaN for b = 0: no merge
    if (q <= 0.1 && (double)a <= 1e16) {
      tree_unlink(t, x, e);
      tree_append(s->sys, &s->merged, x, c);
      s->cols[x] += s->cols[c];
      s->nz[x] += s->nz[c];
      s->tmp[c] = -1;
      if (lastmerged >= 0)
        s->tmp[lastmerged] = c;
      else
        firstmerged = c;
      lastmerged = c;
    }
    e = enext;
  }
  for (int32_t c = firstmerged; c >= 0; c = s->tmp[c]) tree_splice(t, x, c);
}

void release(state *s) {
  sysenv *sys = s->sys;
  tree_free(sys, &s->etree);
  tree_free(sys, &s->merged);
  SYSENV_FREE(sys, s->hasparent);
  SYSENV_FREE(sys, s->cols);
  SYSENV_FREE(sys, s->nz);
  SYSENV_FREE(sys, s->parent);
  SYSENV_FREE(sys, s->height);
  SYSENV_FREE(sys, s->work);
  SYSENV_FREE(sys, s->levelhead);
  SYSENV_FREE(sys, s->levelnext);
  SYSENV_FREE(sys, s->order);
  SYSENV_FREE(sys, s->stack);
  SYSENV_FREE(sys, s->scan);
  SYSENV_FREE(sys, s->post);
  SYSENV_FREE(sys, s->infront);
  SYSENV_FREE(sys, s->rootpos);
  SYSENV_FREE(sys, s->rootkey);
  SYSENV_FREE(sys, s->sortperm);
  SYSENV_FREE(sys, s->sortstack);
  SYSENV_FREE(sys, s->tmp);
}

// Frontier steps a and b of level L: children of height-L nodes leave, level L enters at the front.
void frontier_step(state *s, linklist *F, linknode *fn, int32_t L) {
  for (linknode *p = F->head; p;) {
    linknode *pn = p->next;
    int32_t x = p->id;
    if (s->parent[x] >= 0 && s->height[s->parent[x]] == L) {
      parreorder_listremove(F, p);
      s->infront[x] = 0;
    }
    p = pn;
  }
  for (int32_t x = s->levelhead[L]; x >= 0; x = s->levelnext[x]) {
    parreorder_listpush(F, &fn[x]);
    s->infront[x] = 1;
  }
}

// Cuts the amalgamated tree and fills order[0..m) with its supernodes: the
// lower part part by part (parts by decreasing work), then the upper part;
// groupstart and ngroups receive the group boundaries. Returns m.
int32_t cut(state *s, linknode *fn, int32_t *groupstart, int32_t *ngroups) {
  int32_t n = s->n;
  const int32_t *colcount = s->colcount;
  for (int32_t x = 0; x < n; x++) {
    s->levelhead[x] = -1;
    s->levelnext[x] = -1;
    s->infront[x] = 0;
    s->parent[x] = -1;
    fn[x].id = x;
  }
  // Heights, subtree work and level lists.
  int32_t m = 0;
  postorder(s, &s->etree, [&](int32_t x) {
    int32_t h = -1;
    double c = s->cols[x];
    double w = (double)colcount[x] * c + c * (c - 1) / 2;
    for (int32_t e = s->etree.first[x]; e >= 0; e = s->etree.next[e]) {
      int32_t ch = s->etree.id[e];
      s->parent[ch] = x;
      if (s->height[ch] > h) h = s->height[ch];
      w += s->work[ch];
    }
    s->height[x] = h + 1;
    s->work[x] = w;
    s->levelnext[x] = s->levelhead[h + 1];
    s->levelhead[h + 1] = x;
    s->post[m++] = x;
  });

  // Cut level: the lowest level at which the frontier's alternating work sums
  // are out of balance or the frontier work stops changing.
  linklist F;
  parreorder_listinit(&F);
  int32_t limit = 15 * (int32_t)std::ceil(std::log2((double)n));
  if (limit < 100) limit = 100;
  int64_t prev = 0;
  int32_t cutlevel = 0;
  for (int32_t L = 0;; L++) {
    frontier_step(s, &F, fn, L);
    if (L > limit) {
      cutlevel = L;
      break;
    }
    double total = 0, b[2] = {0, 0};
    int32_t pos = 0;
    for (linknode *p = F.head; p; p = p->next, pos++) {
      total += s->work[p->id];
      b[pos & 1] += s->work[p->id];
    }
    double lo = b[0] < b[1] ? b[0] : b[1], hi = b[0] > b[1] ? b[0] : b[1];
    if (hi < 0) hi = 0;
    if (2 * lo < hi || total == (double)prev) {
      cutlevel = L;
      break;
    }
    if (L + 1 >= n) {
      cutlevel = n;
      break;
    }
    prev = (int64_t)total;
  }
  parreorder_listinit(&F);
  for (int32_t x = 0; x < n; x++) s->infront[x] = 0;
  for (int32_t L = 0; L < cutlevel; L++) frontier_step(s, &F, fn, L);

  // Placement in postorder: each part is contiguous and ends with its root.
  int32_t nlower = 0;
  for (int32_t k = 0; k < m; k++)
    if (s->height[s->post[k]] < cutlevel) nlower++;
  int32_t lpos = 0, upos = nlower, K = 0;
  groupstart[0] = 0;
  for (int32_t k = 0; k < m; k++) {
    int32_t x = s->post[k];
    if (s->height[x] < cutlevel) {
      s->order[lpos++] = x;
      if (s->infront[x]) s->rootpos[++K] = lpos;
    } else {
      s->order[upos++] = x;
    }
  }
  s->rootpos[0] = 0;

  // Parts by decreasing work of their roots.
  for (int32_t k = 0; k < K; k++) s->rootkey[k] = -s->work[s->order[s->rootpos[k + 1] - 1]];
  rvector_sortrealkeys(K, s->rootkey, s->sortperm, s->sortstack);
  for (int32_t k = 0; k < nlower; k++) s->tmp[k] = s->order[k];
  int32_t at = 0;
  double T = 0;
  for (int32_t k = 0; k < K; k++) {
    int32_t p = s->sortperm[k];
    for (int32_t q = s->rootpos[p]; q < s->rootpos[p + 1]; q++) s->order[at++] = s->tmp[q];
    s->sortstack[k] = at;  // end of the k-th part in the new order (the sort is done)
    s->rootkey[k] = s->work[s->order[at - 1]];  // the sorted keys are no longer needed
    T += s->rootkey[k];
  }

  // Groups of consecutive parts, each closing once its work exceeds 1 % of the total.
  int32_t g = 0;
  if (K > 0 && T != 0) {
    double acc = 0;
    for (int32_t k = 0; k < K; k++) {
      acc += s->rootkey[k];
      if (acc > T * 0.01 || k == K - 1) {
        groupstart[++g] = s->sortstack[k];
        acc = 0;
      }
    }
  }
  *ngroups = g;
  return m;
}

}  // namespace

void parreorder_order(sysenv *sys, int32_t n, const int32_t *colcount, const int32_t *rowidx, const int64_t *colpos,
                      int32_t *groupstart, int32_t *ngroups, int32_t unused, int32_t *perm, int32_t *super,
                      int32_t *status) {
  (void)unused;
  if (*status) return;
  state st = {};
  state *s = &st;
  s->sys = sys;
  s->n = n;
  s->colcount = colcount;
  bool ok = tree_make(s, &s->etree, n > 1 ? n - 1 : 0);
  ok = tree_make(s, &s->merged, n) && ok;
  s->hasparent = take<int32_t>(s, n, &ok);
  s->cols = take<int32_t>(s, n, &ok);
  s->nz = take<int64_t>(s, n, &ok);
  s->parent = take<int32_t>(s, n, &ok);
  s->height = take<int32_t>(s, n, &ok);
  s->work = take<double>(s, n, &ok);
  s->levelhead = take<int32_t>(s, n, &ok);
  s->levelnext = take<int32_t>(s, n, &ok);
  s->order = take<int32_t>(s, n, &ok);
  s->stack = take<int32_t>(s, n, &ok);
  s->scan = take<int32_t>(s, n, &ok);
  s->post = take<int32_t>(s, n, &ok);
  s->infront = take<int32_t>(s, n, &ok);
  s->rootpos = take<int32_t>(s, (int64_t)n + 1, &ok);
  s->rootkey = take<double>(s, n, &ok);
  s->sortperm = take<int32_t>(s, n, &ok);
  s->sortstack = take<int32_t>(s, 2 * (int64_t)n + 2, &ok);
  s->tmp = take<int32_t>(s, n, &ok);
  linknode *fn = take<linknode>(s, n, &ok);
  if (!ok) {
    SYSENV_FREE(sys, fn);
    release(s);
    *status = 1;
    return;
  }
  // Elimination tree from the first row of each column.
  for (int32_t j = 0; j < n; j++) {
    s->hasparent[j] = 0;
    s->cols[j] = 1;
    s->nz[j] = colcount[j];
  }
  for (int32_t j = 0; j < n; j++)
    if (colcount[j] > 0) {
      tree_append(sys, &s->etree, rowidx[colpos[j]], j);
      s->hasparent[j] = 1;
    }
  postorder(s, &s->etree, [&](int32_t x) { amalgamate(s, x); });
  int32_t m = cut(s, fn, groupstart, ngroups);

  // Columns of each supernode in postorder of its merge tree.
  int32_t k = 0;
  for (int32_t u = 0; u < m; u++) {
    int32_t top = 0;
    s->stack[top] = s->order[u];
    s->scan[top] = s->merged.first[s->order[u]];
    top++;
    while (top > 0) {
      int32_t e = s->scan[top - 1];
      if (e >= 0) {
        s->scan[top - 1] = s->merged.next[e];
        int32_t c = s->merged.id[e];
        s->stack[top] = c;
        s->scan[top] = s->merged.first[c];
        top++;
      } else {
        perm[k] = s->stack[--top];
        super[k] = u;
        k++;
      }
    }
  }
  SYSENV_FREE(sys, fn);
  release(s);
}

// start[k] = first position of supernode k, start[ns] = n.
static void superstarts(const int32_t *super, int32_t n, int32_t ns, int32_t *start) {
  for (int32_t k = 0; k <= ns; k++) start[k] = 0;
  for (int32_t j = 0; j < n; j++) start[super[j] + 1]++;
  for (int32_t k = 0; k < ns; k++) start[k + 1] += start[k];
}

void parreorder_rebuildsupernodes(sysenv *sys, const int32_t *super, int32_t n, const int32_t *colcount,
                                  const int64_t *colpos, int32_t *nsuper, int32_t **rowcount, int32_t **rowidx,
                                  int32_t **superstart, int32_t *status) {
  int32_t *oldrows = *rowidx;
  SYSENV_FREE(sys, *rowcount);
  SYSENV_FREE(sys, *superstart);
  *rowidx = nullptr;
  if (*status) {
    SYSENV_FREE(sys, oldrows);
    return;
  }
  int32_t ns = n > 0 ? super[n - 1] + 1 : 0;
  *nsuper = ns;
  int32_t *start = SYSENV_ALLOC(sys, int32_t, (int64_t)ns + 1);
  int32_t *count = SYSENV_ALLOC(sys, int32_t, ns > 0 ? ns : 1);
  int32_t *rows = nullptr;
  if (start && count) {
    superstarts(super, n, ns, start);
    int64_t total = 0;
    for (int32_t k = 0; k < ns; k++) {
      int32_t w = start[k + 1] - start[k], l = start[k + 1] - 1;
      count[k] = w - 1 + colcount[l];
      total += count[k];
    }
    rows = SYSENV_ALLOC(sys, int32_t, total > 0 ? total : 1);
    if (rows) {
      int64_t at = 0;
      for (int32_t k = 0; k < ns; k++) {
        int32_t l = start[k + 1] - 1;
        for (int32_t c = start[k] + 1; c <= l; c++) rows[at++] = c;
        for (int32_t i = 0; i < colcount[l]; i++) rows[at++] = oldrows[colpos[l] + i];
      }
    }
  }
  if (!start || !count || !rows) *status = 1;
  SYSENV_FREE(sys, oldrows);
  *rowcount = count;
  *rowidx = rows;
  *superstart = start;
}

void parreorder_rebuildcolumns(sysenv *sys, int32_t n, const int32_t *super, int32_t **rowidx, int32_t **colcount,
                               int32_t **superstart, int64_t **colpos, int32_t *nsuper, int64_t *total,
                               int32_t *status) {
  if (*status) return;
  int32_t ns = n > 0 ? super[n - 1] + 1 : 0;
  int32_t *start = SYSENV_ALLOC(sys, int32_t, (int64_t)ns + 1);
  int32_t *cnt = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
  int64_t *pos = SYSENV_ALLOC(sys, int64_t, n > 0 ? n : 1);
  int32_t *rows = nullptr;
  int64_t len = 0;
  if (start && cnt && pos) {
    superstarts(super, n, ns, start);
    for (int32_t k = 0; k < ns; k++) len += start[k + 1] - start[k] - 1 + (*colcount)[start[k + 1] - 1];
    rows = SYSENV_ALLOC(sys, int32_t, len > 0 ? len : 1);
  }
  if (!start || !cnt || !pos || !rows) {
    SYSENV_FREE(sys, start);
    SYSENV_FREE(sys, cnt);
    SYSENV_FREE(sys, pos);
    SYSENV_FREE(sys, rows);
    *status = 1;
    return;
  }
  int64_t at = 0;
  for (int32_t k = 0; k < ns; k++) {
    int32_t f = start[k], l = start[k + 1] - 1, w = l - f + 1, below = (*colcount)[l];
    int64_t begin = at;
    for (int32_t c = f + 1; c <= l; c++) rows[at++] = c;
    for (int32_t i = 0; i < below; i++) rows[at++] = (*rowidx)[(*colpos)[l] + i];
    for (int32_t i = 0; i < w; i++) {
      cnt[f + i] = w - 1 - i + below;
      pos[f + i] = begin + i;
    }
  }
  SYSENV_FREE(sys, *rowidx);
  SYSENV_FREE(sys, *colcount);
  SYSENV_FREE(sys, *superstart);
  SYSENV_FREE(sys, *colpos);
  *rowidx = rows;
  *colcount = cnt;
  *superstart = start;
  *colpos = pos;
  *nsuper = ns;
  *total = len;
}
