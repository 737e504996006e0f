// The ordering graph, the symbolic analysis of symmetric patterns and the
// pattern transforms around an ordering.
#include "order/symord.h"

#include <cstring>

#include "cpub/sysenv.h"
#include "cpub/sysfile.h"
#include "math/flopsum.h"
#include "math/sympat.h"

// ---------------------------------------------------------------------------
// The ordering graph.

symord *symord_create(sysenv *sys, int32_t nmax, int64_t extra) {
  symord *g = SYSENV_ALLOC(sys, symord, 1);
  if (!g) return nullptr;
  g->sys = sys;
  g->printlevel = 0;
  g->timing = 0;
  g->otype = 1;
  g->nmax = nmax;
  g->nnzmax = (int64_t)nmax + extra;
  g->n = 0;
  g->nnz = 0;
  g->adj = SYSENV_CALLOC(sys, int32_t, g->nnzmax);
  g->ifir = SYSENV_CALLOC(sys, int64_t, nmax);
  g->iuse = SYSENV_CALLOC(sys, int32_t, nmax);
  g->isze = SYSENV_CALLOC(sys, int32_t, nmax);
  g->nnoe = SYSENV_CALLOC(sys, int32_t, nmax);
  g->prev = SYSENV_CALLOC(sys, int32_t, nmax);
  g->next = SYSENV_CALLOC(sys, int32_t, nmax);
  bool nodesok = g->ifir && g->iuse && g->isze && g->nnoe && g->prev && g->next;
  if ((g->nnzmax > 0 && !g->adj) || (nmax > 0 && !nodesok)) symord_destroy(&g);
  return g;
}

void symord_destroy(symord **pgraph) {
  symord *g = *pgraph;
  if (g) {
    sysenv *sys = g->sys;
    SYSENV_FREE(sys, g->adj);
    SYSENV_FREE(sys, g->ifir);
    SYSENV_FREE(sys, g->iuse);
    SYSENV_FREE(sys, g->isze);
    SYSENV_FREE(sys, g->nnoe);
    SYSENV_FREE(sys, g->prev);
    SYSENV_FREE(sys, g->next);
    SYSENV_FREE(sys, g);
  }
  *pgraph = nullptr;
}

// Lays the regions out contiguously in node order from the sizes in isze,
// links them in that order and checks that they fit the reserved slots.
static void layout_regions(symord *g, int32_t n) {
  int64_t pos = 0;
  for (int32_t i = 0; i < n; i++) {
    g->ifir[i] = pos;
    pos += g->isze[i];
    g->prev[i] = i - 1;
    g->next[i] = i + 1;
  }
  g->prev[0] = n;
  g->frow = 0;
  g->lrow = n - 1;
  g->ffree = pos;
  if (g->nnz < g->ffree)
    sysenv_fatalerror(g->sys, __FILE__, __LINE__, "Out of internal space. ffree: %lld nnz: %lld",
                      (long long)g->ffree, (long long)g->nnz);
}

static void reset_stats(symord *g) {
  g->npre = 0;
  for (double &t : g->times) t = 0.0;
}

void symord_init(symord *g, int32_t n, const int32_t *degree) {
  SYSENV_ASSERT(g->sys, g->nmax >= n);
  int64_t total = 0;
  for (int32_t i = 0; i < n; i++) total += degree[i];
  SYSENV_ASSERT(g->sys, g->nnzmax >= total + n);
  reset_stats(g);
  if (n < 1) return;
  memset(g->nnoe, 0, sizeof(int32_t) * (size_t)n);
  g->n = n;
  g->nnz = total + n;
  for (int32_t i = 0; i < n; i++) {
    g->isze[i] = degree[i] + 1;
    g->iuse[i] = 0;
  }
  layout_regions(g, n);
}

void symord_loadpattern(symord *g, int32_t n, const int32_t *lengths, const int64_t *starts,
                        const int32_t *indices) {
  SYSENV_ASSERT(g->sys, g->nmax >= n);
  reset_stats(g);
  if (n < 1) return;
  int64_t total = 0;
  for (int32_t j = 0; j < n; j++) total += lengths[j];
  SYSENV_ASSERT(g->sys, g->nnzmax >= 2 * total + n);
  g->nnz = 2 * total + n;
  g->n = n;
  memset(g->nnoe, 0, sizeof(int32_t) * (size_t)n);
  // Region of j: its own column, every column holding j, and the spare slot.
  for (int32_t j = 0; j < n; j++) g->isze[j] = lengths[j] + 1;
  for (int32_t k = 0; k < n; k++)
    for (int64_t p = starts[k]; p < starts[k] + lengths[k]; p++) g->isze[indices[p]]++;
  layout_regions(g, n);
  for (int32_t j = 0; j < n; j++) {
    g->iuse[j] = lengths[j];
    if (lengths[j] > 0) memcpy(g->adj + g->ifir[j], indices + starts[j], sizeof(int32_t) * (size_t)lengths[j]);
  }
  for (int32_t k = 0; k < n; k++)
    for (int64_t p = starts[k]; p < starts[k] + lengths[k]; p++) {
      int32_t r = indices[p];
      g->adj[g->ifir[r] + g->iuse[r]++] = k;
    }
}

void symord_addadj(symord *g, int32_t i, int32_t m, const int32_t *list) {
  int32_t *adj = g->adj;
  int64_t at = g->ifir[i] + g->iuse[i];
  for (int32_t k = 0; k < m; k++) {
    int32_t v = list[k];
    adj[at + k] = v;
    adj[g->ifir[v] + g->iuse[v]++] = i;
  }
  g->iuse[i] += m;
}

void symord_addedge(symord *g, int32_t i, int32_t j) {
  if (i == j) return;
  g->adj[g->ifir[i] + g->iuse[i]++] = j;
  g->adj[g->ifir[j] + g->iuse[j]++] = i;
}

void symord_setprintlevel(symord *g, int32_t level) { g->printlevel = level; }
void symord_setordertype(symord *g, int32_t otype) { g->otype = otype; }
void symord_settiming(symord *g, int32_t flag) { g->timing = flag; }

int32_t symord_getnpre(const symord *g, int32_t i) {
  SYSENV_ASSERT(g->sys, i == 0);
  return g->npre;
}

int32_t symord_getn(const symord *g) { return g->n; }

int32_t symord_write(symord *g, const char *name) {
  int64_t m = 0;
  for (int32_t u = 0; u < g->n; u++)
    for (int32_t k = 0; k < g->iuse[u]; k++) m += g->adj[g->ifir[u] + k] > u;
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(g->sys, name, 1, 0, 1, 0, SYSFILE_GZIP, 9, &f, &status);
  if (status != 0) {
    sysfile_close(&f);
    return status;
  }
  // A failed write or close is reported: a truncated dump must not pass as written.
  status = sysfile_printf(f, "%d\n", g->n);
  if (status == 0) status = sysfile_printf(f, "%lld\n", (long long)m);
  for (int32_t u = 0; u < g->n && status == 0; u++)
    for (int32_t k = 0; k < g->iuse[u] && status == 0; k++) {
      int32_t v = g->adj[g->ifir[u] + k];
      if (v > u) status = sysfile_printf(f, "%d %d\n", v, u);
    }
  int32_t closed = sysfile_close(&f);
  return status != 0 ? status : closed;
}

void symord_printsummary(symord *g) {
  sysenv_printf(g->sys, "Order summary\n");
  sysenv_printf(g->sys, "%-25s: %6.2e\n", "x1 pivot", g->times[0]);
  sysenv_printf(g->sys, "%-25s: %6.2e\n", "Sub. x1 pivot ind.", g->times[1]);
  sysenv_printf(g->sys, "%-25s: %6.2e\n", "Total", g->times[2]);
}

// One list of a dump: "[" items "],", four items to a line. kind 0 writes the
// values (1-based), kind 1 a 1 per item. Returns the file status.
static int32_t dump_list(sysfile *f, int64_t count, const int32_t *values, int32_t kind, int32_t last) {
  int32_t st = sysfile_printf(f, "[");
  if (count == 0) return st == 0 ? sysfile_printf(f, last ? "]," : "],...\n") : st;
  for (int64_t k = 0; k < count && st == 0; k++) {
    bool final = k + 1 == count;
    if (kind == 0)
      st = sysfile_printf(f, final ? "%d]," : "%d,", values[k] + 1);
    else
      st = sysfile_printf(f, final ? "1]," : "1,");
    if (st == 0 && !final && (k + 1) % 4 == 0) st = sysfile_printf(f, " ...\n");
  }
  return st;
}

int32_t symord_dumpsparse(symord *g, const char *path, const char *name) {
  sysenv *sys = g->sys;
  sysenv_printf(sys, "Writing: %s\n", path);
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(sys, path, 1, 0, 1, 0, SYSFILE_NONE, 0, &f, &status);
  if (status != 0) {
    sysfile_close(&f);
    sysenv_printf(sys, "Error while openning. %d\n", status);
    return status;
  }
  sysenv_printf(sys, "Dumping now.\n");
  int64_t total = 0;
  for (int32_t u = 0; u < g->n; u++) total += g->iuse[u];
  int32_t *entries = nullptr, *owners = nullptr;
  if (total > 0) {
    entries = SYSENV_ALLOC(sys, int32_t, total);
    owners = SYSENV_ALLOC(sys, int32_t, total);
    // Short of memory is a status for the caller, not a stop of the process.
    if (!entries || !owners) {
      SYSENV_FREE(sys, entries);
      SYSENV_FREE(sys, owners);
      sysfile_close(&f);
      return SYSFILE_ERR_SPACE;
    }
  }
  int64_t at = 0;
  for (int32_t u = 0; u < g->n; u++)
    for (int32_t k = 0; k < g->iuse[u]; k++, at++) {
      entries[at] = g->adj[g->ifir[u] + k];
      owners[at] = u;
    }
  status = sysfile_printf(f, "%s = sparse(", name);
  if (status == 0) status = dump_list(f, total, entries, 0, 0);
  if (status == 0) status = dump_list(f, total, owners, 0, 0);
  if (status == 0) status = dump_list(f, total, nullptr, 1, 1);
  if (status == 0) status = sysfile_printf(f, "%d,%d)", g->n, g->n);
  if (status == 0) status = sysfile_printf(f, ";\n");
  SYSENV_FREE(sys, entries);
  SYSENV_FREE(sys, owners);
  int32_t closed = sysfile_close(&f);
  return status != 0 ? status : closed;
}

// ---------------------------------------------------------------------------
// Symbolic analysis.

// The elimination tree of the upper triangle; with LOWER, the same pass lays
// out its transpose as well: entry (r, k) goes to column r of the lower
// triangle at its cursor ostarts[r], so each column lists its rows
// increasing (the tree reads the columns k in order).
template <bool LOWER>
static void etree_pass(int32_t n, const int32_t *__restrict lengths, const int64_t *__restrict starts,
                       const int32_t *__restrict indices, int32_t *__restrict parent, int32_t *__restrict ancestor,
                       int64_t *__restrict ostarts, int32_t *__restrict oindices) {
  for (int32_t k = 0; k < n; k++) {
    ancestor[k] = n;
    parent[k] = n;
    for (int64_t p = starts[k], e = starts[k] + lengths[k]; p < e; p++) {
      // Climb from i to the root of its current subtree, pointing the path
      // at k: the climb ends at a node already pointed at k or beyond (n,
      // "none", marks a root, which becomes a child of k).
      int32_t r = indices[p];
      if (LOWER) oindices[ostarts[r]++] = k;
      if (r >= k) continue;
      int32_t next = ancestor[r];
      ancestor[r] = k;
      while (next < k) {
        r = next;
        next = ancestor[r];
        ancestor[r] = k;
      }
      if (next == n) parent[r] = k;
    }
  }
}

void symord_etree(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                  int32_t *parent, int64_t offset, int64_t size, int32_t *work) {
  SYSENV_ASSERT(sys, size >= offset + n);
  etree_pass<false>(n, lengths, starts, indices, parent, work + offset, nullptr, nullptr);
}

void symord_etreelower(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                       const int32_t *indices, int32_t *parent, const int32_t *olengths, int64_t *ostarts,
                       int32_t *oindices, int64_t offset, int64_t size, int32_t *work) {
  SYSENV_ASSERT(sys, size >= offset + n);
  int64_t pos = 0;
  for (int32_t j = 0; j < n; j++) {
    ostarts[j] = pos;
    pos += olengths[j];
  }
  etree_pass<true>(n, lengths, starts, indices, parent, work + offset, ostarts, oindices);
  for (int32_t j = 0; j < n; j++) ostarts[j] -= olengths[j];
}

// Postorder of a forest whose every parent comes after its children (as in
// an elimination tree): no search. Subtree sizes in one forward pass, which
// also lays the roots' subtrees out in increasing order; then, from the last
// node back, each node takes the last free place of its parent's subtree (so
// its later siblings lie after it) and ends its own subtree there. count and
// avail: n ints each. With colcount, count[j] ends as the postorder position
// of j's first descendant and colcount[j] as 1 for a leaf, 0 otherwise.
static void postorder_ascending(int32_t n, const int32_t *__restrict parent, int32_t *__restrict post,
                                int32_t *__restrict count, int32_t *__restrict avail, int32_t *__restrict colcount) {
  for (int32_t j = 0; j < n; j++) count[j] = 1;
  int32_t end = 0;
  for (int32_t j = 0; j < n; j++)
    if (parent[j] != n) {
      count[parent[j]] += count[j];
    } else {
      end += count[j];
      avail[j] = end - 1;  // the root's own place
    }
  for (int32_t j = n - 1; j >= 0; j--) {
    int32_t p = parent[j];
    if (p != n) {
      int32_t at = avail[p] - 1;  // last place left below p
      avail[p] = at - count[j] + 1;
      avail[j] = at;
    }
    post[avail[j]] = j;
    if (colcount) {
      colcount[j] = count[j] == 1;
      count[j] = avail[j] - count[j] + 1;
    }
  }
}

void symord_postorder(sysenv *sys, int32_t n, const int32_t *parent, int32_t *post, int64_t offset, int64_t size,
                      int32_t *work) {
  if (n < 1) return;
  SYSENV_ASSERT(sys, size >= offset + 3 * (int64_t)n);
  int32_t ascending = 1;
  for (int32_t j = 0; j < n; j++) ascending &= parent[j] > j;
  if (ascending) {
    postorder_ascending(n, parent, post, work + offset, work + offset + n, nullptr);
    return;
  }
  int32_t *head = work + offset, *next = head + n, *stack = next + n;
  for (int32_t j = 0; j < n; j++) head[j] = n;
  for (int32_t j = n - 1; j >= 0; j--) {
    if (parent[j] == n) continue;
    next[j] = head[parent[j]];
    head[parent[j]] = j;
  }
  int32_t k = 0;
  for (int32_t r = 0; r < n; r++) {
    if (parent[r] != n) continue;
    int32_t top = 0;
    stack[0] = r;
    while (top >= 0) {
      int32_t p = stack[top];
      int32_t c = head[p];
      if (c == n) {
        top--;
        post[k++] = p;
      } else {
        head[p] = next[c];
        stack[++top] = c;
      }
    }
  }
  SYSENV_ASSERT(sys, k == n);
}

// Root of j's set in the ancestor forest; every node on the way is pointed at it.
static int32_t find_root(int32_t *ancestor, int32_t j) {
  int32_t q = j;
  while (ancestor[q] != q) q = ancestor[q];
  while (j != q) {
    int32_t s = ancestor[j];
    ancestor[j] = q;
    j = s;
  }
  return q;
}

// The leaf test of the column counts: whether column j (k-th in postorder,
// first[j] its first descendant) is a leaf of row i's subtree. 0 when it is
// not, 1 for the first leaf of row i, 2 for a later one, with *q the least
// common ancestor of j and the previous leaf.
static int32_t row_leaf(int32_t n, int32_t i, int32_t j, const int32_t *first, int32_t *maxfirst, int32_t *prevleaf,
                        int32_t *ancestor, int32_t *q) {
  if (maxfirst[i] != n && maxfirst[i] >= first[j]) return 0;
  maxfirst[i] = first[j];
  int32_t jprev = prevleaf[i];
  prevleaf[i] = j;
  if (jprev == n) return 1;
  *q = find_root(ancestor, jprev);
  return 2;
}

// The column counts by row subtrees, columns taken in postorder (post NULL:
// the natural order), first[j] the position of j's first descendant and
// colcount[j] 1 for a leaf, 0 otherwise on entry. rest: 3n ints of work.
static void colcount_pass(int32_t n, const int32_t *__restrict lengths, const int64_t *__restrict starts,
                          const int32_t *__restrict indices, const int32_t *__restrict parent,
                          const int32_t *__restrict post, const int32_t *__restrict first,
                          int32_t *__restrict colcount, int32_t *__restrict rest) {
  // maxfirst and prevleaf start at -1 ("none"): every first[j] is at least
  // 0, so a row not met yet passes the leaf test by the comparison alone.
  // Both are set by one fill of ones. ancestor: a set's root points at
  // itself (a column not passed yet, or a root of the forest); it is set as
  // the climbs can first reach it: when a child of the node has been passed.
  int32_t *maxfirst = rest, *prevleaf = maxfirst + n, *ancestor = prevleaf + n;
  memset(rest, 0xff, 2 * sizeof(int32_t) * (size_t)n);
  for (int32_t k = 0; k < n; k++) {
    int32_t j = post ? post[k] : k, fj = first[j], pj = parent[j], leaves = 0;
    for (int64_t p = starts[j], e = starts[j] + lengths[j]; p < e; p++) {
      int32_t i = indices[p];
      // j is a leaf of row i's subtree unless a leaf met earlier for row i
      // lies in j's subtree.
      if (i <= j || maxfirst[i] >= fj) continue;
      maxfirst[i] = fj;
      int32_t jprev = prevleaf[i];
      prevleaf[i] = j;
      leaves++;
      if (jprev < 0) continue;
      // A later leaf: one less at the least common ancestor of j and the
      // previous leaf (the root of its set, a proper ancestor of j; the path
      // is halved on the way).
      int32_t q = jprev;
      while (ancestor[q] != q) {
        int32_t a = ancestor[ancestor[q]];
        ancestor[q] = a;
        q = a;
      }
      colcount[q]--;
    }
    // Every change to j's count comes from j or its descendants, so it is
    // complete now: its total (diagonal included) goes to the parent less
    // row j itself, which the parent's column does not hold.
    int32_t total = colcount[j] + leaves;
    colcount[j] = total - 1;
    if (pj != n) {
      colcount[pj] += total - 1;
      ancestor[j] = pj;
      ancestor[pj] = pj;
    } else {
      ancestor[j] = j;
    }
  }
}

void symord_colcount(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                     const int32_t *parent, const int32_t *post, int32_t *colcount, int64_t offset, int64_t size,
                     int32_t *work) {
  if (n < 1) return;
  SYSENV_ASSERT(sys, size >= offset + 4 * (int64_t)n);
  // first[j], the postorder position of j's first descendant, is j's own
  // position less its number of descendants: those are summed in first on
  // the way (children come before their parent), no climbing.
  int32_t *first = work + offset;
  memset(first, 0, sizeof(int32_t) * (size_t)n);
  for (int32_t k = 0; k < n; k++) {
    int32_t j = post ? post[k] : k, below = first[j];
    colcount[j] = below == 0;
    first[j] = k - below;
    if (parent[j] != n) first[parent[j]] += below + 1;
  }
  colcount_pass(n, lengths, starts, indices, parent, post, first, colcount, first + n);
}

void symord_postcolcount(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                         const int32_t *indices, const int32_t *parent, int32_t *post, int32_t *colcount,
                         int64_t offset, int64_t size, int32_t *work) {
  if (n < 1) return;
  SYSENV_ASSERT(sys, size >= offset + 4 * (int64_t)n);
  // The postorder leaves the first descendants where the counts need them.
  int32_t *first = work + offset;
  postorder_ascending(n, parent, post, first, first + n, colcount);
  colcount_pass(n, lengths, starts, indices, parent, post, first, colcount, first + n);
}

void symord_rowcount(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                     const int32_t *parent, const int32_t *post, int32_t *rowcount, int64_t offset, int64_t size,
                     int32_t *work) {
  if (n < 1) return;
  SYSENV_ASSERT(sys, size >= offset + 5 * (int64_t)n);
  int32_t *first = work + offset, *level = first + n, *maxfirst = level + n, *prevleaf = maxfirst + n,
          *ancestor = prevleaf + n;
  for (int32_t i = 0; i < n; i++) {
    first[i] = maxfirst[i] = prevleaf[i] = n;
    ancestor[i] = i;
    rowcount[i] = 0;
  }
  for (int32_t k = 0; k < n; k++) {
    int32_t j = post[k];
    if (first[j] != n) continue;
    int32_t len = 0, r = j;
    for (; r != n && first[r] == n; r = parent[r], len++) first[r] = k;
    // The path stops at a root's parent or at a node walked before, whose level is known.
    SYSENV_ASSERT(sys, r == n || first[r] != n);
    int32_t base = r == n ? -1 : level[r];
    for (int32_t s = j; len > 0; s = parent[s], len--) level[s] = base + len;
  }
  for (int32_t k = 0; k < n; k++) {
    int32_t j = post[k];
    for (int64_t p = starts[j]; p < starts[j] + lengths[j]; p++) {
      int32_t i = indices[p];
      int32_t q = i, leaf = i > j ? row_leaf(n, i, j, first, maxfirst, prevleaf, ancestor, &q) : 0;
      if (leaf != 0) rowcount[i] += level[j] - level[q];
    }
    if (parent[j] != n) ancestor[j] = parent[j];
  }
}

// The two triangles of P A P' formed for the symbolic analysis.
struct permpair {
  int32_t *ulen = nullptr, *uidx = nullptr, *llen = nullptr, *lidx = nullptr;
  int64_t *ustart = nullptr, *lstart = nullptr;
};

static void permpair_free(sysenv *sys, permpair *t) {
  SYSENV_FREE(sys, t->ulen);
  SYSENV_FREE(sys, t->ustart);
  SYSENV_FREE(sys, t->uidx);
  SYSENV_FREE(sys, t->llen);
  SYSENV_FREE(sys, t->lstart);
  SYSENV_FREE(sys, t->lidx);
}

// Forms the upper triangle of P A P' by columns and, with lower set, from it
// the lower triangle, whose columns thereby list their rows in increasing
// order (without, only the lower arrays are allocated). 0, or 1 when an
// allocation fails (nothing is left allocated then).
static int32_t permpair_make(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                             const int32_t *indices, const int32_t *inv, bool lower, permpair *t) {
  int64_t total = 0;
  for (int32_t j = 0; j < n; j++) total += lengths[j];
  t->ulen = SYSENV_ALLOC(sys, int32_t, n);
  t->ustart = SYSENV_ALLOC(sys, int64_t, n);
  t->uidx = SYSENV_ALLOC(sys, int32_t, total);
  t->llen = SYSENV_ALLOC(sys, int32_t, n);
  t->lstart = SYSENV_ALLOC(sys, int64_t, n);
  t->lidx = SYSENV_ALLOC(sys, int32_t, total);
  if (!t->ulen || !t->ustart || !t->llen || !t->lstart || (total > 0 && (!t->uidx || !t->lidx))) {
    permpair_free(sys, t);
    return 1;
  }
  sympat_permute(n, lengths, starts, indices, inv, 1, t->ulen, t->ustart, t->uidx);
  if (lower) sympat_permute(n, t->ulen, t->ustart, t->uidx, nullptr, 0, t->llen, t->lstart, t->lidx);
  return 0;
}

int32_t symord_analyze(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                       const int32_t *inv, int32_t *parent, int64_t *nnzL, bigint *flops, int64_t offset,
                       int64_t size, int32_t *work) {
  *nnzL = 0;
  bigint_zero(flops);
  if (n <= 0) return 0;
  permpair t;
  if (permpair_make(sys, n, lengths, starts, indices, inv, false, &t) != 0) return 1;
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(offset + (parent ? 6 : 7) * (int64_t)n), (uint64_t)size);
  if (!parent) {
    parent = work + offset;
    offset += n;
  }
  int32_t *post = work + offset, *colcount = post + n;
  // The tree's pass lays out the lower triangle as it reads the upper one
  // (the same layout as a transpose): its columns' lengths are the upper
  // triangle's row counts.
  memset(t.llen, 0, sizeof(int32_t) * (size_t)n);
  for (int64_t p = 0, e = t.ustart[n - 1] + t.ulen[n - 1]; p < e; p++) t.llen[t.uidx[p]]++;
  symord_etreelower(sys, n, t.ulen, t.ustart, t.uidx, parent, t.llen, t.lstart, t.lidx, offset + 2 * (int64_t)n,
                    size, work);
  symord_postcolcount(sys, n, t.llen, t.lstart, t.lidx, parent, post, colcount, offset + 2 * (int64_t)n, size,
                      work);
  flopsum sum{flops};
  for (int32_t j = 0; j < n; j++) {
    *nnzL += colcount[j];
    sum.add(colcount[j], (int64_t)colcount[j] + 1);
  }
  sum.flush();
  permpair_free(sys, &t);
  return 0;
}

int32_t symord_symbfact(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                        const int32_t *inv, int32_t *nsuper, int32_t *xsuper, int32_t *superrows, int32_t *rowidx,
                        uint64_t *rowidxlen, uint64_t *nnzL, bigint *flops) {
  if (n <= 0) return symord_supernodes(sys, n, lengths, starts, indices, nsuper, xsuper, superrows, rowidx,
                                       rowidxlen, nnzL, flops);
  permpair t;
  if (permpair_make(sys, n, lengths, starts, indices, inv, true, &t) != 0) {
    *nsuper = 0;
    *rowidxlen = 0;
    *nnzL = 0;
    bigint_zero(flops);
    return 1;
  }
  SYSENV_FREE(sys, t.ulen);
  SYSENV_FREE(sys, t.ustart);
  SYSENV_FREE(sys, t.uidx);
  int32_t rc = symord_supernodes(sys, n, t.llen, t.lstart, t.lidx, nsuper, xsuper, superrows, rowidx, rowidxlen,
                                 nnzL, flops);
  permpair_free(sys, &t);
  return rc;
}

int32_t symord_supernodes(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                          const int32_t *indices, int32_t *nsuper, int32_t *xsuper, int32_t *superrows,
                          int32_t *rowidx, uint64_t *rowidxlen, uint64_t *nnzL, bigint *flops) {
  *rowidxlen = 0;
  *nsuper = 0;
  *nnzL = 0;
  bigint_zero(flops);
  if (xsuper) xsuper[0] = 0;
  if (n <= 0) return 0;
  int64_t total = 0;
  for (int32_t j = 0; j < n; j++) total += lengths[j];
  // A working copy of the triangle: the compacted columns travel up the tree,
  // so every row index lives in one list at a time.
  int32_t *count = SYSENV_ALLOC(sys, int32_t, n);
  int64_t *start = SYSENV_ALLOC(sys, int64_t, n);
  int32_t *rows = SYSENV_ALLOC(sys, int32_t, total);
  int32_t *mark = SYSENV_CALLOC(sys, int32_t, n);
  int32_t *c = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *d = SYSENV_ALLOC(sys, int32_t, n);
  int32_t rc = 0;
  if (!count || !start || !mark || !c || !d || (total > 0 && !rows)) {
    rc = 1;
  } else {
    memcpy(count, lengths, sizeof(int32_t) * (size_t)n);
    memcpy(start, starts, sizeof(int64_t) * (size_t)n);
    for (int32_t j = 0; j < n; j++) {
      if (lengths[j] > 0) memcpy(rows + starts[j], indices + starts[j], sizeof(int32_t) * (size_t)lengths[j]);
      d[j] = n;
    }
    int32_t ns = 0;
    int32_t e = n + 1;
    // Keeps the unmarked entries i > j of list h, marking them and adding them to c.
    auto compact = [&](int32_t h, int32_t j, int32_t &k) {
      int32_t kept = 0;
      int32_t *list = rows + start[h];
      for (int32_t q = 0; q < count[h]; q++) {
        int32_t i = list[q];
        if (i > j && !mark[i]) {
          mark[i] = 1;
          list[kept++] = i;
          c[k++] = i;
        }
      }
      count[h] = kept;
      return kept;
    };
    for (int32_t j = 0; j < n; j++) {
      int32_t f = d[j], k = 0, head = n;
      for (int32_t h = f; h != n;) {
        int32_t nx = d[h];
        if (compact(h, j, k) > 0) {
          d[h] = head;
          head = h;
        }
        h = nx;
      }
      compact(j, j, k);
      d[j] = head;
      int32_t tail = j;
      while (d[tail] != n) tail = d[tail];
      SYSENV_ASSERT(sys, tail >= 0 && tail < n && d[tail] == n);
      bigint_addmulint32(flops, k, k + 1);
      if (e == k + 1 && f + 1 == j) {
        if (xsuper) xsuper[ns] += 1;
      } else {
        if (superrows) superrows[ns] = k;
        if (rowidx) memcpy(rowidx + *rowidxlen, c, sizeof(int32_t) * (size_t)k);
        *rowidxlen += (uint64_t)k;
        if (xsuper) xsuper[ns + 1] = xsuper[ns] + 1;
        ns++;
      }
      for (int32_t q = 0; q < k; q++) mark[c[q]] = 0;
      if (k > 0 && k == n - j - 1) {
        // Every later column is in the structure: they close the current supernode.
        *nnzL += (uint64_t)k * (uint64_t)(k + 1) / 2;
        if (xsuper) xsuper[ns] += k;
        for (int32_t m = k - 1; m >= 0; m--) bigint_addmulint32(flops, m, m + 1);
        break;
      }
      if (k > 0) {
        *nnzL += (uint64_t)k;
        int32_t p = c[0];
        for (int32_t q = 1; q < k; q++)
          if (c[q] < p) p = c[q];
        d[tail] = d[p];
        d[p] = j;
      }
      e = k;
    }
    *nsuper = ns;
  }
  SYSENV_FREE(sys, count);
  SYSENV_FREE(sys, start);
  SYSENV_FREE(sys, rows);
  SYSENV_FREE(sys, mark);
  SYSENV_FREE(sys, c);
  SYSENV_FREE(sys, d);
  return rc;
}

// ---------------------------------------------------------------------------
// Pattern transforms.

// The counting sort of every transpose: entry (r, j) goes to row map[r] (r
// without a map); rows list their columns in increasing order. One copy of
// the loops per case, so that the inner loops test no map.
// The fill takes the columns backwards with the out starts as cursors from
// the rows' ends, so that they end where the rows start.
template <bool MAPPED>
static void transpose_count(int32_t m, int32_t c, const int32_t *__restrict lengths,
                            const int64_t *__restrict starts, const int32_t *__restrict indices,
                            const int32_t *__restrict map, int32_t *__restrict olengths,
                            int64_t *__restrict ostarts, int32_t *__restrict oindices) {
  memset(olengths, 0, sizeof(int32_t) * (size_t)m);
  for (int32_t j = 0; j < c; j++)
    for (int64_t p = starts[j], e = starts[j] + lengths[j]; p < e; p++)
      olengths[MAPPED ? map[indices[p]] : indices[p]]++;
  int64_t pos = 0;
  for (int32_t i = 0; i < m; i++) {
    pos += olengths[i];
    ostarts[i] = pos;
  }
  for (int32_t j = c - 1; j >= 0; j--)
    for (int64_t p = starts[j] + lengths[j] - 1, b = starts[j]; p >= b; p--) {
      int32_t r = MAPPED ? map[indices[p]] : indices[p];
      oindices[--ostarts[r]] = j;
    }
}

static void transpose_sort(int32_t m, int32_t c, const int32_t *lengths, const int64_t *starts,
                           const int32_t *indices, const int32_t *map, int32_t *olengths, int64_t *ostarts,
                           int32_t *oindices) {
  if (m < 1) return;
  if (map)
    transpose_count<true>(m, c, lengths, starts, indices, map, olengths, ostarts, oindices);
  else
    transpose_count<false>(m, c, lengths, starts, indices, map, olengths, ostarts, oindices);
}

void symord_transpose(sysenv *sys, int32_t m, int32_t c, const int32_t *lengths, const int64_t *starts,
                      const int32_t *indices, int32_t *olengths, int64_t *ostarts, int32_t *oindices) {
  transpose_sort(m, c, lengths, starts, indices, nullptr, olengths, ostarts, oindices);
}

void symord_transpose2(sysenv *sys, int32_t m, int32_t c, const int32_t *lengths, const int64_t *starts,
                       const int32_t *indices, int32_t *olengths, int64_t *ostarts, int32_t *oindices) {
  transpose_sort(m, c, lengths, starts, indices, nullptr, olengths, ostarts, oindices);
}

void symord_transposemap(sysenv *sys, int32_t m, int32_t c, const int32_t *lengths, const int64_t *starts,
                         const int32_t *indices, const int32_t *map, int32_t *olengths, int64_t *ostarts,
                         int32_t *oindices) {
  if (c < 1) return;
  transpose_sort(m, c, lengths, starts, indices, map, olengths, ostarts, oindices);
}

void symord_permute(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts, const int32_t *indices,
                    const int32_t *inv, int32_t *olengths, int64_t *ostarts, int32_t *oindices) {
  if (n <= 0) return;
  sympat_permute(n, lengths, starts, indices, inv, 1, olengths, ostarts, oindices);
}

void symord_permutelower(sysenv *sys, int32_t n, const int32_t *lengths, const int64_t *starts,
                         const int32_t *indices, const int32_t *inv, int32_t *olengths, int64_t *ostarts,
                         int32_t *oindices) {
  if (n <= 0) return;
  bool identity = true;
  for (int32_t i = 0; i < n && identity; i++) identity = inv[i] == i;
  if (!identity) {
    sympat_permute(n, lengths, starts, indices, inv, 0, olengths, ostarts, oindices);
    return;
  }
  // The identity keeps every entry where it is, whichever triangle it holds.
  memcpy(olengths, lengths, sizeof(int32_t) * (size_t)n);
  memcpy(ostarts, starts, sizeof(int64_t) * (size_t)n);
  for (int32_t j = 0; j < n; j++)
    if (lengths[j] > 0) memcpy(oindices + starts[j], indices + starts[j], sizeof(int32_t) * (size_t)lengths[j]);
}

// The row sweep of the normal-matrix pattern: row i of the lower triangle of
// A*A' + X*Y' + Y*X' is the union of the remaining rows of the columns that
// hold row i. Counts every row into counts, or, with LIST, lists the rows of
// row i at ostarts[i] (their number must be given[i]).
template <bool LIST>
static void normal_sweep(sysenv *sys, int32_t diag, int32_t m, int32_t na, int32_t nx, symord_pat acol,
                         symord_pat arow, symord_pat xcol, symord_pat xrow, symord_pat ycol, symord_pat yrow,
                         int32_t *counts, const int32_t *given, const int64_t *ostarts, int32_t *oindices,
                         int32_t *work, int32_t *list) {
  int32_t *ptra = work, *ptrx = ptra + na, *ptry = ptrx + nx, *mark = ptry + nx;
  memset(work, 0, sizeof(int32_t) * ((size_t)na + 2 * (size_t)nx + (size_t)m));
  int32_t i = 0, cnt = 0;
  // Adds the rows of column k of pat from position from on that row i has not
  // seen. A column lists a row once, so the rows of one step are independent
  // and their order within the step does not matter. Most rows met were seen
  // already: the count stamps every row and adds the comparison without a
  // branch (the carry of an unsigned comparison), four rows a step; the
  // listing pass branches, as a store per row met costs it more than the
  // branch saves, two rows a step.
  auto gather = [&](const symord_pat &pat, int32_t k, int32_t from) {
    const int32_t *rows = pat.indices + pat.starts[k];
    const int32_t len = pat.lengths[k];
    const uint32_t st = (uint32_t)i + 1;
    uint32_t *mk = (uint32_t *)mark;
    if (!LIST) {
      int32_t q = from, c = 0;
      for (; q + 4 <= len; q += 4) {
        const int32_t r0 = rows[q], r1 = rows[q + 1], r2 = rows[q + 2], r3 = rows[q + 3];
        c += mk[r0] < st;
        mk[r0] = st;
        c += mk[r1] < st;
        mk[r1] = st;
        c += mk[r2] < st;
        mk[r2] = st;
        c += mk[r3] < st;
        mk[r3] = st;
      }
      for (; q < len; q++) {
        const int32_t r = rows[q];
        c += mk[r] < st;
        mk[r] = st;
      }
      cnt += c;
    } else {
      int32_t q = from, c = cnt;
      for (; q + 2 <= len; q += 2) {
        const int32_t r0 = rows[q], r1 = rows[q + 1];
        if (mk[r0] < st) {
          mk[r0] = st;
          list[c++] = r0;
        }
        if (mk[r1] < st) {
          mk[r1] = st;
          list[c++] = r1;
        }
      }
      if (q < len) {
        const int32_t r = rows[q];
        if (mk[r] < st) {
          mk[r] = st;
          list[c++] = r;
        }
      }
      cnt = c;
    }
  };
  // A column of A that holds row i lists it at its pointer (the rows before
  // have been passed): without the diagonal, which row i does not count, the
  // gathering starts after it.
  const int32_t own = diag ? 0 : 1;
  for (; i < m; i++) {
    if (!diag) mark[i] = i + 1;
    cnt = 0;
    const int32_t *acols = arow.indices + arow.starts[i];
    const int32_t nacols = arow.lengths[i];
    bool dense = false;
    if (!LIST) {
      for (int32_t q = 0; q < nacols; q++) {
        int32_t k = acols[q];
        if (acol.lengths[k] - ptra[k] == m - i) {
          dense = true;
          break;
        }
        gather(acol, k, ptra[k] + own);
        ptra[k]++;
      }
    } else {
      // The row's count is known: the listing stops gathering once it has
      // found that many rows, and it reads the column with the most rows
      // left first, which often holds most of them. (The rows found are the
      // same in any order; a list keeps the order found, unsorted as ever.)
      int32_t first = -1, most = -1;
      for (int32_t q = 0; q < nacols && !dense; q++) {
        int32_t k = acols[q], left = acol.lengths[k] - ptra[k];
        dense = left == m - i;
        if (left > most) first = q, most = left;
      }
      if (dense) break;
      if (first >= 0) gather(acol, acols[first], ptra[acols[first]] + own);
      for (int32_t q = 0; q < nacols; q++) {
        int32_t k = acols[q];
        if (q != first && cnt < given[i]) gather(acol, k, ptra[k] + own);
        ptra[k]++;
      }
    }
    if (dense) break;
    if (nx > 0) {
      const int32_t *ycols = yrow.indices + yrow.starts[i], *xcols = xrow.indices + xrow.starts[i];
      for (int32_t q = 0; q < yrow.lengths[i]; q++)
        if (!LIST || cnt < given[i]) gather(xcol, ycols[q], ptrx[ycols[q]]);
      for (int32_t q = 0; q < xrow.lengths[i]; q++)
        if (!LIST || cnt < given[i]) gather(ycol, xcols[q], ptry[xcols[q]]);
      for (int32_t q = 0; q < xrow.lengths[i]; q++) ptrx[xcols[q]]++;
      for (int32_t q = 0; q < yrow.lengths[i]; q++) ptry[ycols[q]]++;
    }
    if (LIST) {
      SYSENV_ASSERT(sys, cnt == given[i]);
      if (cnt > 0) memcpy(oindices + ostarts[i], list, sizeof(int32_t) * (size_t)cnt);
    } else {
      counts[i] = cnt;
    }
  }
  // A column holding every remaining row makes rows i .. m-1 dense.
  for (int32_t r = i; r < m; r++) {
    int32_t from = diag ? r : r + 1;
    if (LIST) {
      SYSENV_ASSERT(sys, m - from == given[r]);
      for (int32_t s = from; s < m; s++) oindices[ostarts[r] + s - from] = s;
    } else {
      counts[r] = m - from;
    }
  }
}

void symord_normalcount(sysenv *sys, int32_t diag, int32_t m, int32_t na, int32_t nx, symord_pat acol,
                        symord_pat arow, symord_pat xcol, symord_pat xrow, symord_pat ycol, symord_pat yrow,
                        int32_t *counts, int64_t offset, int64_t size, int32_t *work) {
  SYSENV_ASSERT(sys, size >= offset + na + 2 * (int64_t)nx + m);
  normal_sweep<false>(sys, diag, m, na, nx, acol, arow, xcol, xrow, ycol, yrow, counts, nullptr, nullptr, nullptr,
                      work + offset, nullptr);
}

void symord_normalfill(sysenv *sys, int32_t diag, int32_t m, int32_t na, int32_t nx, symord_pat acol,
                       symord_pat arow, symord_pat xcol, symord_pat xrow, symord_pat ycol, symord_pat yrow,
                       const int32_t *counts, int64_t *ostarts, int32_t *oindices, int64_t offset, int64_t size,
                       int32_t *work) {
  SYSENV_ASSERT(sys, size >= offset + na + 2 * (int64_t)nx + 2 * (int64_t)m);
  int64_t pos = 0;
  for (int32_t i = 0; i < m; i++) {
    ostarts[i] = pos;
    pos += counts[i];
  }
  int32_t *w = work + offset;
  normal_sweep<true>(sys, diag, m, na, nx, acol, arow, xcol, xrow, ycol, yrow, nullptr, counts, ostarts, oindices, w,
                     w + na + 2 * (int64_t)nx + m);
}
