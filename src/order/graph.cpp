// Undirected node- and edge-weighted adjacency-list graph.
#include "order/graph.h"

#include <cstdio>

#include "cpub/sysenv.h"
#include "cpub/sysfile.h"

// ---------------------------------------------------------------------------
// Node queue in caller storage: a stack through poptail, a queue through pophead.

void nodequeue_init(nodequeue *q, int32_t *storage) {
  // The storage is borrowed and positions do not wrap, so it must hold as many entries as are
  // pushed between two initialisations, unless poptail gives some back.
  q->storage = storage;
  q->head = 0;
  q->tail = 0;
}

void nodequeue_push(nodequeue *q, int32_t v) { q->storage[q->tail++] = v; }

int32_t nodequeue_poptail(nodequeue *q) { return q->storage[--q->tail]; }

int32_t nodequeue_pophead(nodequeue *q) { return q->storage[q->head++]; }

int32_t nodequeue_isempty(const nodequeue *q) { return q->head == q->tail ? 1 : 0; }

// ---------------------------------------------------------------------------
// Life cycle.

// Region starts as the running sum of the capacities.
static void setstarts(graph *g, int32_t n) {
  // Capacities 3, 0, 2 give starts 0, 3, 3; the sum is 64-bit because the regions together may
  // exceed the int32_t range.
  int64_t s = 0;
  for (int32_t i = 0; i < n; i++) {
    g->adjstart[i] = s;
    s += g->adjcap[i];
  }
}

graph *graph_create(sysenv *sys, int32_t n, const int32_t *caps) {
  graph *g = SYSENV_CALLOC(sys, graph, 1);
  if (!g) return nullptr;
  g->sys = sys;
  g->maxnodes = n;
  g->numnodes = n;
  int64_t total = 0;
  for (int32_t i = 0; i < n; i++) total += caps[i];
  g->maxadj = total;
  g->numadj = 0;
  if (n > 0) {
    g->adjstart = SYSENV_CALLOC(sys, int64_t, n);
    g->adjsize = SYSENV_CALLOC(sys, int32_t, n);
    g->adjcap = SYSENV_CALLOC(sys, int32_t, n);
  }
  // Only the first adjsize entries of a region are ever read, so the lists
  // are left unset: the coarse graphs of the bisection get more room than
  // they fill, and clearing it cost more than building them.
  if (total > 0) g->adj = SYSENV_ALLOC(sys, int32_t, total);
  if (n > 0) g->nodeweight = SYSENV_CALLOC(sys, int32_t, n);
  if (total > 0) g->adjweight = SYSENV_ALLOC(sys, int32_t, total);
  if ((total > 0 && (!g->adj || !g->adjweight)) ||
      (n > 0 && (!g->adjstart || !g->adjsize || !g->adjcap || !g->nodeweight))) {
    graph_destroy(&g);
    return nullptr;
  }
  for (int32_t i = 0; i < n; i++) {
    g->adjcap[i] = caps[i];
    g->nodeweight[i] = 1;
  }
  setstarts(g, n);
  return g;
}

void graph_destroy(graph **pg) {
  graph *g = *pg;
  if (!g) return;
  sysenv *sys = g->sys;
  SYSENV_FREE(sys, g->adjstart);
  SYSENV_FREE(sys, g->adjsize);
  SYSENV_FREE(sys, g->adjcap);
  SYSENV_FREE(sys, g->adj);
  SYSENV_FREE(sys, g->nodeweight);
  SYSENV_FREE(sys, g->adjweight);
  SYSENV_FREE(sys, g);
  *pg = nullptr;
}

// Copies the layout alone: capacities are kept, while lists are empty and node weights are 1. It
// uses maxnodes, so a graph reset to fewer nodes gets a twin of full size.
graph *graph_createlike(const graph *g) { return graph_create(g->sys, g->maxnodes, g->adjcap); }

int32_t graph_getnumnodes(const graph *g) { return g->numnodes; }

void graph_getadjsizes(const graph *g, int32_t *out) {
  for (int32_t i = 0; i < g->numnodes; i++) out[i] = g->adjsize[i];
}

void graph_getadj(const graph *g, int32_t v, int32_t *length, int32_t *out) {
  int32_t sz = g->adjsize[v];
  if (sz > g->numnodes) sysenv_fatalerror(g->sys, __FILE__, __LINE__, "numnodes: %d adsize: %d\n", g->numnodes, sz);
  const int32_t *a = g->adj + g->adjstart[v];
  for (int32_t k = 0; k < sz; k++) out[k] = a[k];
  *length = sz;
}

int32_t graph_issorted(const graph *g) {
  for (int32_t i = 0; i < g->numnodes; i++) {
    const int32_t *a = g->adj + g->adjstart[i];
    // Equal neighbours pass, so a sorted list may still hold repeats.
    for (int32_t k = 1; k < g->adjsize[i]; k++)
      if (a[k] < a[k - 1]) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Transposition and permutation: counting first, filling second, linear time.

graph *graph_transpose(const graph *g, const int32_t *order, const int32_t *caps) {
  int32_t n = g->numnodes;
  // Without caps the room is the list size in g, which is enough when a node receives no more
  // entries than it has, as in a symmetric graph.
  graph *h = graph_create(g->sys, n, caps ? caps : g->adjsize);
  if (!h) return nullptr;
  for (int32_t i = 0; i < n; i++) {
    // An order renumbers the sources but not the targets: entry i stands for node order[i], while
    // the lists of h are still indexed by old numbers. graph_permute applies this twice to
    // renumber both sides.
    int32_t v = order ? order[i] : i;
    const int32_t *a = g->adj + g->adjstart[v];
    for (int32_t k = 0; k < g->adjsize[v]; k++) h->adjsize[a[k]]++;
  }
  // The node weights serve as fill counters until the end.
  int32_t *fill = h->nodeweight;
  for (int32_t t = 0; t < n; t++) fill[t] = 0;
  int64_t total = 0;
  for (int32_t i = 0; i < n; i++) {
    int32_t v = order ? order[i] : i;
    int64_t b = g->adjstart[v];
    for (int32_t k = 0; k < g->adjsize[v]; k++) {
      int32_t t = g->adj[b + k];
      // Sources are visited in ascending i, so the lists come out sorted even if those of g were
      // not.
      int64_t p = h->adjstart[t] + fill[t]++;
      h->adj[p] = i;
      h->adjweight[p] = g->adjweight[b + k];
      total++;
    }
  }
  for (int32_t t = 0; t < n; t++) h->nodeweight[t] = g->nodeweight[t];
  h->numadj = total;
  return h;
}

graph *graph_transposedistinct(const graph *g) {
  int32_t n = g->numnodes;
  graph *h = graph_create(g->sys, n, g->adjsize);
  if (!h) return nullptr;
  for (int32_t i = 0; i < n; i++) {
    const int32_t *a = g->adj + g->adjstart[i];
    for (int32_t k = 0; k < g->adjsize[i]; k++) h->adjsize[a[k]]++;
  }
  // Regions packed by the counts of entries received.
  int64_t s = 0;
  // The regions laid out by graph_create follow the list sizes of g. The counts received have the
  // same sum, so the new regions fit the same allocation.
  for (int32_t t = 0; t < n; t++) {
    h->adjstart[t] = s;
    s += h->adjsize[t];
  }
  int32_t *fill = h->nodeweight;
  for (int32_t t = 0; t < n; t++) fill[t] = 0;
  for (int32_t i = 0; i < n; i++) {
    int64_t b = g->adjstart[i];
    for (int32_t k = 0; k < g->adjsize[i]; k++) {
      int32_t t = g->adj[b + k];
      // Sources come in ascending order, so a repeat is always the last entry placed.
      if (fill[t] > 0 && h->adj[h->adjstart[t] + fill[t] - 1] == i) {
        // The repeat is dropped with its weight, and the unused place remains as a gap behind the
        // list.
        h->adjsize[t]--;
        continue;
      }
      int64_t p = h->adjstart[t] + fill[t]++;
      h->adj[p] = i;
      h->adjweight[p] = g->adjweight[b + k];
    }
  }
  int64_t total = 0;
  for (int32_t t = 0; t < n; t++) {
    h->nodeweight[t] = g->nodeweight[t];
    h->adjcap[t] = h->adjsize[t];
    total += h->adjsize[t];
  }
  h->numadj = total;
  return h;
}

graph *graph_permute(const graph *g, const int32_t *perm, int32_t extra) {
  int32_t n = g->numnodes;
  // The room of old node x in t is adjsize[x], which is the number of entries
  // pointing to x because g is symmetric.
  graph *t = graph_transpose(g, perm, nullptr);
  if (!t) return nullptr;
  // The weights of t serve as scratch for the capacities of r: with perm 2, 0, 1, new node 0 gets
  // the room of old node 2 plus extra. The second transposition copies them into r as weights,
  // which is why the real ones are written afterwards.
  for (int32_t i = 0; i < n; i++) t->nodeweight[i] = extra + g->adjcap[perm ? perm[i] : i];
  graph *r = graph_transpose(t, perm, t->nodeweight);
  if (r)
    for (int32_t i = 0; i < n; i++) r->nodeweight[i] = g->nodeweight[perm ? perm[i] : i];
  graph_destroy(&t);
  return r;
}

// ---------------------------------------------------------------------------
// Subgraphs.

graph *graph_subgraph(const graph *g, int32_t m, const int32_t *list, int32_t *work) {
  int32_t n = g->numnodes;
  int32_t *map = work, *room = work + n;
  const int32_t *gadj = g->adj, *gw = g->adjweight, *gsize = g->adjsize;
  const int64_t *gstart = g->adjstart;
  // map gives a node's new number or -1; the list must not hold a node twice, as the later
  // position would win.
  for (int32_t v = 0; v < n; v++) map[v] = -1;
  for (int32_t k = 0; k < m; k++) map[list[k]] = k;
  for (int32_t k = 0; k < m; k++) {
    int32_t v = list[k], c = 1;
    const int32_t *a = gadj + gstart[v];
    for (int32_t e = 0, d = gsize[v]; e < d; e++) c += map[a[e]] >= 0;
    room[k] = c;
  }
  graph *h = graph_create(g->sys, m, room);
  if (!h) return nullptr;
  // Every entry is written and kept only when its node is in the list: the
  // room of a node is one more than its kept entries, so the last write of
  // a dropped entry stays inside the node's region.
  int64_t total = 0;
  for (int32_t k = 0; k < m; k++) {
    int32_t v = list[k];
    const int32_t *a = gadj + gstart[v], *aw = gw + gstart[v];
    int32_t *ha = h->adj + h->adjstart[k], *hw = h->adjweight + h->adjstart[k];
    int32_t c = 0;
    for (int32_t e = 0, d = gsize[v]; e < d; e++) {
      int32_t u = map[a[e]];
      ha[c] = u;
      hw[c] = aw[e];
      // Counting without a branch lets the next entry overwrite a dropped one: mapped neighbours
      // 4, -1, 2 leave 4, 2 with c = 2.
      c += u >= 0;
    }
    h->adjsize[k] = c;
    h->nodeweight[k] = g->nodeweight[v];
    total += c;
  }
  h->numadj = total;
  return h;
}

graph *graph_subgraphclosed(const graph *g, int32_t m, const int32_t *list, int32_t *work) {
  int32_t n = g->numnodes;
  int32_t *map = work, *room = work + n;
  const int32_t *gadj = g->adj, *gw = g->adjweight, *gsize = g->adjsize;
  const int64_t *gstart = g->adjstart;
  for (int32_t k = 0; k < m; k++) {
    // No entry is filtered here, so list must contain the neighbours of its nodes. Other map
    // entries are not set and hold whatever work held before.
    map[list[k]] = k;
    room[k] = gsize[list[k]] + 1;
  }
  graph *h = graph_create(g->sys, m, room);
  if (!h) return nullptr;
  int64_t total = 0;
  for (int32_t k = 0; k < m; k++) {
    int32_t v = list[k];
    const int32_t *a = gadj + gstart[v], *aw = gw + gstart[v];
    int32_t *ha = h->adj + h->adjstart[k], *hw = h->adjweight + h->adjstart[k];
    int32_t d = gsize[v];
    for (int32_t e = 0; e < d; e++) {
      ha[e] = map[a[e]];
      hw[e] = aw[e];
    }
    h->adjsize[k] = d;
    h->nodeweight[k] = g->nodeweight[v];
    total += d;
  }
  h->numadj = total;
  return h;
}

graph *graph_subgraphbypart(const graph *g, const int32_t *part, int32_t value, int32_t keepequal, int32_t *work) {
  int32_t n = g->numnodes;
  int32_t *map = work, *room = work + n;
  int32_t m = 0;
  // The two truth values must agree: a non-zero keepequal keeps the nodes with this value, zero
  // keeps the others. With part 2, 0, 2, value 2 and keepequal 0, the map becomes -1, 0, -1.
  for (int32_t v = 0; v < n; v++) map[v] = ((part[v] == value) == (keepequal != 0)) ? m++ : -1;
  for (int32_t v = 0; v < n; v++) {
    if (map[v] < 0) continue;
    int32_t c = 1;
    const int32_t *a = g->adj + g->adjstart[v];
    for (int32_t e = 0; e < g->adjsize[v]; e++)
      if (map[a[e]] >= 0) c++;
    room[map[v]] = c;
  }
  graph *h = graph_create(g->sys, m, room);
  if (!h) return nullptr;
  for (int32_t v = 0; v < n; v++) {
    int32_t k = map[v];
    if (k < 0) continue;
    int64_t b = g->adjstart[v];
    for (int32_t e = 0; e < g->adjsize[v]; e++) {
      int32_t u = map[g->adj[b + e]];
      if (u >= 0) graph_addedge(h, k, u, g->adjweight[b + e]);
    }
    h->nodeweight[k] = g->nodeweight[v];
  }
  return h;
}

void graph_extractinto(const graph *g, int32_t m, const int32_t *list, const int32_t *map, graph *target) {
  const int32_t *gadj = g->adj, *gw = g->adjweight, *gsize = g->adjsize;
  const int64_t *gstart = g->adjstart;
  int32_t *tadj = target->adj, *tw = target->adjweight, *tsize = target->adjsize;
  int64_t *tstart = target->adjstart;
  int64_t total = 0;
  for (int32_t k = 0; k < m; k++) {
    int32_t v = list[k];
    // This map counts from 1, with 0 for nodes outside the list, unlike the one in graph_subgraph.
    // Regions follow the order of list and numbers come from map, so adjstart need not ascend.
    int32_t j = map[v] - 1;
    tstart[j] = total;
    int32_t c = 0;
    const int32_t *a = gadj + gstart[v], *aw = gw + gstart[v];
    int32_t *ta = tadj + total, *tww = tw + total;
    // Every entry is written, and kept only when its node is in the list:
    // a dropped entry lands on the next free position, at most one past
    // the last entry kept (and then some entry was dropped, so a target
    // with the source's room has that position).
    for (int32_t e = 0, d = gsize[v]; e < d; e++) {
      int32_t u = map[a[e]];
      ta[c] = u - 1;
      tww[c] = aw[e];
      // As unsigned, a mapped 0 turns into 4294967295, so one comparison rejects both outside
      // nodes and numbers above m.
      c += (uint32_t)(u - 1) < (uint32_t)m;
    }
    tsize[j] = c;
    total += c;
  }
  target->numnodes = m;
  target->numadj = total;
  for (int32_t j = 0; j < m; j++) {
    // The next region starts right behind this one, so there is no spare room for later edges.
    target->adjcap[j] = tsize[j];
    target->nodeweight[j] = 1;
  }
}

// ---------------------------------------------------------------------------
// Components by depth-first search on an explicit stack.

static int32_t components(const graph *g, int32_t *comp, const int32_t *part, int32_t value, int32_t *stack) {
  int32_t n = g->numnodes, c = 0;
  // Locals: the stores into comp and stack could otherwise alias the list sizes.
  const int32_t *adj = g->adj, *size = g->adjsize;
  const int64_t *start = g->adjstart;
  for (int32_t v = 0; v < n; v++) comp[v] = -1;
  for (int32_t v = 0; v < n; v++) {
    // Excluded nodes keep the label -1 and act as walls: no path leads through them.
    if (comp[v] >= 0 || (part && part[v] == value)) continue;
    int32_t top = 0;
    comp[v] = c;
    stack[top++] = v;
    while (top > 0) {
      int32_t x = stack[--top];
      const int32_t *a = adj + start[x];
      for (int32_t e = 0, d = size[x]; e < d; e++) {
        int32_t u = a[e];
        if (comp[u] < 0 && !(part && part[u] == value)) {
          // Labelled when pushed, not when popped, so a node enters the stack at most once and n
          // places suffice.
          comp[u] = c;
          stack[top++] = u;
        }
      }
    }
    c++;
  }
  return c;
}

int32_t graph_components(const graph *g, int32_t *comp, int32_t *stack) {
  return components(g, comp, nullptr, 0, stack);
}

int32_t graph_componentsexcept(const graph *g, int32_t *comp, const int32_t *part, int32_t value, int32_t *stack) {
  return components(g, comp, part, value, stack);
}

// ---------------------------------------------------------------------------
// Dump, print and check.

// Text in a gzip stream of stored blocks: the node count, the edge count
// (entries when both is set, else undirected edges), one "node neighbour
// weight" line per written entry (all entries with both, else those whose
// neighbour is smaller), then one node weight per line. Every failure of the
// open, a write or the close is returned.
int32_t graph_write(const char *path, const graph *g, int32_t both) {
  sysenv *sys = g->sys;
  sysfile *f = nullptr;
  int32_t status = 0;
  sysfile_open(sys, path, 1, 0, 1, 0, SYSFILE_GZIP, 0, &f, &status);
  if (status || !f) {
    sysenv_printf(sys, "ERROR OPENING FILE: %s\n", path ? path : "");
    sysfile_close(&f);
    // A missing handle without an error code is still reported as a failed open.
    return status ? status : SYSFILE_ERR_OPEN;
  }
  int32_t n = g->numnodes;
  // The halved count presumes that an undirected edge is stored from both ends.
  status = sysfile_printf(f, "%d\n%lld\n", n, (long long)(both ? g->numadj : g->numadj / 2));
  for (int32_t i = 0; i < n && !status; i++) {
    int64_t b = g->adjstart[i];
    for (int32_t e = 0; e < g->adjsize[i] && !status; e++) {
      int32_t u = g->adj[b + e];
      if (both || u < i) status = sysfile_printf(f, "%d %d %d\n", i, u, g->adjweight[b + e]);
    }
  }
  for (int32_t i = 0; i < n && !status; i++) status = sysfile_printf(f, "%d\n", g->nodeweight[i]);
  // Closed even after a failed write; the first error takes precedence over the one from closing.
  int32_t rc = sysfile_close(&f);
  return status ? status : rc;
}

void graph_print(const graph *g) {
  for (int32_t i = 0; i < g->numnodes; i++) {
    printf("%d (%d): ", i, g->nodeweight[i]);
    int64_t b = g->adjstart[i];
    for (int32_t e = 0; e < g->adjsize[i]; e++) printf("(%d,%d) ", g->adj[b + e], g->adjweight[b + e]);
    printf("\n");
  }
}

// The fourth value of the entry message is the node whose list holds the entry.
void graph_check(const char *file, int32_t line, const graph *g) {
  int32_t n = g->numnodes;
  for (int32_t i = 0; i < n; i++) {
    // Sizes, neighbour range and self-loops are tested, but not symmetry, order or repeats. The
    // file and line passed on are the caller's.
    if (g->adjsize[i] > n) sysenv_fatalerror(g->sys, file, line, "numnodes: %d adjsize: %d\n", n, g->adjsize[i]);
    int64_t b = g->adjstart[i];
    for (int32_t e = 0; e < g->adjsize[i]; e++) {
      int32_t u = g->adj[b + e];
      if (u < 0 || u == i || u >= n)
        sysenv_fatalerror(g->sys, file, line, "numnodes: %d adj[%lld]=%d: %d\n", n, (long long)(b + e), u, i);
    }
  }
}

graph *graph_fromedges(sysenv *sys, int32_t n, int64_t m, const int32_t *u, const int32_t *v, int32_t both) {
  int32_t *count = SYSENV_CALLOC(sys, int32_t, n > 0 ? n : 1);
  if (!count) return nullptr;
  for (int64_t k = 0; k < m; k++) {
    // Repeats are counted too, because the first graph stores the edges as given before any are
    // dropped.
    count[u[k]]++;
    if (both) count[v[k]]++;
  }
  graph *g = graph_create(sys, n, count);
  SYSENV_FREE(sys, count);
  if (!g) return nullptr;
  for (int64_t k = 0; k < m; k++) {
    graph_addedge(g, u[k], v[k], 1);
    if (both) graph_addedge(g, v[k], u[k], 1);
  }
  // Two distinct transpositions give the original orientation, sorted and without repeats.
  graph *t = graph_transposedistinct(g);
  graph_destroy(&g);
  if (!t) return nullptr;
  // Repeats do not add up in the weights: edges (0,2), (0,1), (0,2) give node 0 the list 1, 2 with
  // weights 1, 1.
  graph *r = graph_transposedistinct(t);
  graph_destroy(&t);
  return r;
}

void graph_reset(graph *g, int32_t n, const int32_t *caps) {
  // Reuses the arrays without reallocating, so n must stay within maxnodes and the capacities
  // within maxadj. Old entries remain in adj but are out of reach once the sizes are 0.
  g->numnodes = n;
  g->numadj = 0;
  for (int32_t i = 0; i < n; i++) {
    g->adjcap[i] = caps[i];
    g->adjsize[i] = 0;
    g->nodeweight[i] = 1;
  }
  setstarts(g, n);
}

// ---------------------------------------------------------------------------
// Matchings and maximum flow.

int64_t graph_worksize5(int32_t a, int64_t b) { return b + 5 * (int64_t)a; }
// The two sizes fit the areas of graph_maxflow for a nodes and b entries: five node arrays plus
// one entry array in iwork, two node arrays plus one entry array in lwork. With 10 nodes and 40
// entries that is 90 and 60.
int64_t graph_worksize2(int32_t a, int64_t b) { return b + 2 * (int64_t)a; }

// Augmenting paths found by depth-first search in the residual graph. A node
// reached backwards through arc e keeps -(predecessor + 1).
void graph_maxflow(const graph *g, int32_t s, int32_t t, int32_t *flow, int32_t *mark, int32_t *iwork,
                   int64_t *lwork) {
  int32_t n = g->numnodes;
  int64_t na = g->numadj;
  // revnode and reventry list the sources and positions of a node's incoming arcs, so that flow
  // can be taken back; pred, arcused and bottle describe the search tree.
  int32_t *revnode = iwork, *pred = iwork + na, *bottle = pred + n, *revcount = bottle + n, *reached = revcount + n,
          *stack = reached + n;
  int64_t *revstart = lwork, *reventry = lwork + n, *arcused = reventry + na;
  for (int32_t v = 0; v < n; v++) revcount[v] = 0;
  for (int32_t u = 0; u < n; u++)
    for (int32_t e = 0; e < g->adjsize[u]; e++) revcount[g->adj[g->adjstart[u] + e]]++;
  int64_t sum = 0;
  for (int32_t v = 0; v < n; v++) {
    revstart[v] = sum;
    sum += revcount[v];
    revcount[v] = 0;
  }
  for (int32_t u = 0; u < n; u++)
    for (int32_t e = 0; e < g->adjsize[u]; e++) {
      int64_t arc = g->adjstart[u] + e;
      int32_t v = g->adj[arc];
      int64_t p = revstart[v] + revcount[v]++;
      revnode[p] = u;
      reventry[p] = arc;
    }
  // Flow is addressed by the arc's place in adj while numadj entries are cleared, so the lists
  // must be packed without gaps.
  for (int64_t e = 0; e < na; e++) flow[e] = 0;
  for (int32_t v = 0; v < n; v++) mark[v] = 0;
  for (;;) {
    int32_t nreached = 0, top = 0;
    // s and t must differ, since a search that succeeds without using an arc would repeat for
    // ever.
    mark[s] = 1;
    reached[nreached++] = s;
    bottle[s] = 2147483647;
    stack[top++] = s;
    bool found = false;
    while (top > 0) {
      int32_t c = stack[--top];
      if (c == t) {
        found = true;
        break;
      }
      int64_t b = g->adjstart[c];
      for (int32_t e = 0; e < g->adjsize[c]; e++) {
        int32_t h = g->adj[b + e];
        if (!mark[h] && flow[b + e] < g->adjweight[b + e]) {
          pred[h] = c;
          arcused[h] = b + e;
          int32_t r = g->adjweight[b + e] - flow[b + e];
          bottle[h] = bottle[c] < r ? bottle[c] : r;
          mark[h] = 1;
          reached[nreached++] = h;
          stack[top++] = h;
        }
      }
      for (int32_t k = 0; k < revcount[c]; k++) {
        int32_t u = revnode[revstart[c] + k];
        int64_t arc = reventry[revstart[c] + k];
        // An incoming arc can be walked backwards by as much as it carries, which reroutes flow
        // sent earlier.
        if (!mark[u] && flow[arc] > 0) {
          // The shift by one keeps node 0 distinct from a forward predecessor: it is stored as -1
          // and read back as 0.
          pred[u] = -(c + 1);
          arcused[u] = arc;
          bottle[u] = bottle[c] < flow[arc] ? bottle[c] : flow[arc];
          mark[u] = 1;
          reached[nreached++] = u;
          stack[top++] = u;
        }
      }
    }
    // The marks of the last, failed search are left in place: they name the nodes still reachable
    // from s, the source side of a minimum cut.
    if (!found) return;
    int32_t delta = bottle[t];
    for (int32_t x = t; x != s;) {
      int32_t p = pred[x];
      if (p >= 0) {
        flow[arcused[x]] += delta;
        x = p;
      } else {
        flow[arcused[x]] -= delta;
        x = -p - 1;
      }
    }
    for (int32_t k = 0; k < nreached; k++) mark[reached[k]] = 0;
  }
}

void graph_greedymatch(const graph *g, int32_t *mate) {
  int32_t n = g->numnodes;
  for (int32_t v = 0; v < n; v++) mate[v] = -1;
  for (int32_t v = 0; v < n; v++) {
    // Nodes with one neighbour have a single chance to be matched, so they choose first.
    if (g->adjsize[v] != 1) continue;
    int32_t u = g->adj[g->adjstart[v]];
    if (mate[v] < 0 && mate[u] < 0) {
      mate[v] = u;
      mate[u] = v;
    }
  }
  for (int32_t v = 0; v < n; v++) {
    if (mate[v] >= 0) continue;
    const int32_t *a = g->adj + g->adjstart[v];
    // Takes the first free neighbour and revises nothing, so the matching cannot be extended by a
    // single edge but may be smaller than the maximum.
    for (int32_t e = 0; e < g->adjsize[v]; e++)
      if (mate[a[e]] < 0) {
        mate[v] = a[e];
        mate[a[e]] = v;
        break;
      }
  }
}

// Breadth-first augmenting paths from each unmatched left node in turn; the
// cover is then read off the alternating trees of the unmatched left nodes.
void graph_maxmatch(const graph *g, int32_t a, int32_t *mate, int32_t *cover, int32_t *work) {
  // Nodes below a form the left side. mate must hold a valid matching on entry, with -1 for
  // unmatched nodes; it is extended, not rebuilt.
  int32_t n = g->numnodes;
  int32_t *qstore = work, *stamp = work + n, *pred = work + 2 * n;
  for (int32_t v = 0; v < n; v++) {
    stamp[v] = -1;
    pred[v] = -1;
  }
  nodequeue q;
  for (int32_t r = 0; r < a; r++) {
    if (mate[r] >= 0) continue;
    nodequeue_init(&q, qstore);
    nodequeue_push(&q, r);
    while (!nodequeue_isempty(&q)) {
      int32_t x = nodequeue_pophead(&q);
      const int32_t *adj = g->adj + g->adjstart[x];
      bool done = false;
      for (int32_t e = 0; e < g->adjsize[x]; e++) {
        int32_t y = adj[e];
        if (mate[y] < 0) {
          pred[y] = x;
          // Walks back to the root, flipping pairs. If root 0 reached 5, which is matched with 1,
          // and 1 reached the free 6, then 1 takes 6 and 0 takes 5. pred of an unmatched root is
          // still -1, which ends the walk.
          while (y >= 0) {
            int32_t l = pred[y];
            mate[l] = y;
            mate[y] = l;
            y = pred[l];
          }
          done = true;
          break;
        }
        // Roots come in ascending order, so a smaller stamp means not seen in this round, and
        // nothing has to be cleared between roots.
        if (stamp[y] < r) {
          stamp[y] = r;
          pred[y] = x;
          pred[mate[y]] = y;
          nodequeue_push(&q, mate[y]);
        }
      }
      if (done) break;
    }
  }
  if (!cover) return;
  for (int32_t v = 0; v < n; v++) {
    stamp[v] = -1;
    // Starts from the matched left nodes; a node is in the cover when its value, the mate, is not
    // negative.
    cover[v] = v < a ? mate[v] : -1;
  }
  for (int32_t r = 0; r < a; r++) {
    if (mate[r] >= 0) continue;
    nodequeue_init(&q, qstore);
    nodequeue_push(&q, r);
    while (!nodequeue_isempty(&q)) {
      int32_t x = nodequeue_pophead(&q);
      const int32_t *adj = g->adj + g->adjstart[x];
      for (int32_t e = 0; e < g->adjsize[x]; e++) {
        int32_t y = adj[e];
        if (stamp[y] < r && mate[y] >= 0) {
          stamp[y] = r;
          // One node enters and its partner leaves, so the cover keeps the size of the matching,
          // which makes it a minimum cover by König's theorem.
          cover[y] = mate[y];
          cover[mate[y]] = -1;
          nodequeue_push(&q, mate[y]);
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Elimination-tree helpers (lists ascending, graph symmetric, roots at -1).

void graph_etree(const graph *g, int32_t *parent, int32_t *ancestor) {
  for (int32_t i = 0; i < g->numnodes; i++) {
    parent[i] = -1;
    ancestor[i] = -1;
    const int32_t *a = g->adj + g->adjstart[i];
    for (int32_t e = 0; e < g->adjsize[i] && a[e] < i; e++) {
      int32_t r = a[e];
      while (ancestor[r] != -1 && ancestor[r] != i) {
        int32_t next = ancestor[r];
        // Path compression: nodes passed on the way point straight to i, so later walks are
        // shorter.
        ancestor[r] = i;
        r = next;
      }
      // r is the root of a finished subtree, and i becomes its parent. The edges 0-2 and 1-2 give
      // parents 2, 2, -1.
      if (ancestor[r] == -1) {
        ancestor[r] = i;
        parent[r] = i;
      }
    }
  }
}

int32_t graph_etreeheight(int32_t n, const int32_t *parent, int32_t *height) {
  for (int32_t i = 0; i < n; i++) height[i] = 0;
  for (int32_t i = 0; i < n; i++) {
    if (height[i] != 0) continue;
    height[i] = 1;
    int32_t h = 1;
    for (int32_t x = i; parent[x] >= 0; x = parent[x], h++) {
      // Ancestors of a node that is already high enough were raised by an earlier walk, so the
      // climb can stop.
      if (height[parent[x]] >= h + 1) break;
      height[parent[x]] = h + 1;
    }
  }
  // Heights count nodes: parents 1, 2, -1 give 1, 2, 3. The value is that of the last node, hence
  // the overall height when this node is the root of a single tree.
  return n > 0 ? height[n - 1] : 0;
}

void graph_etreesubtree(int32_t k, const int32_t *parent, int32_t *mark, int32_t *list) {
  for (int32_t j = 0; j < k; j++) mark[j] = -1;
  int32_t len = 0;
  list[len++] = k;
  // Parents have higher numbers than children, so going down settles a parent before its children.
  // k itself is not marked, hence the separate test p == k.
  for (int32_t j = k - 1; j >= 0; j--) {
    int32_t p = parent[j];
    if (p == k || (p >= 0 && p < k && mark[p] == k)) {
      mark[j] = k;
      list[len++] = j;
    }
  }
}

void graph_etreesizes(int32_t n, const int32_t *parent, int32_t *size) {
  for (int32_t i = 0; i < n; i++) size[i] = 0;
  for (int32_t i = 0; i + 1 < n; i++) {
    size[i] += 1;
    // Children precede parents, so size[i] is complete here. parent[i] is used directly as an
    // index, hence node n - 1 must be the one root; parents 2, 2, -1 give sizes 1, 1, 3.
    size[parent[i]] += size[i];
  }
  if (n > 0) size[n - 1] += 1;
}

void graph_colstruct(const graph *g, int32_t k, const int32_t *parent, int32_t *mark, int32_t *flag, int32_t *out,
                     int32_t *len) {
  int32_t n = g->numnodes, c = 0;
  for (int32_t v = 0; v < n; v++) {
    mark[v] = -1;
    flag[v] = 0;
  }
  const int32_t *a = g->adj + g->adjstart[k];
  // Takes the column's own entries first; those of its descendants follow, so out is not sorted in
  // general.
  for (int32_t e = 0; e < g->adjsize[k]; e++)
    if (a[e] >= k && !flag[a[e]]) {
      flag[a[e]] = 1;
      out[c++] = a[e];
    }
  for (int32_t j = k - 1; j >= 0; j--) {
    int32_t p = parent[j];
    // Skips nodes outside the subtree of k, by the test of graph_etreesubtree. Descendants matter
    // because eliminating them passes their entries beyond k on to column k.
    if (!(p == k || (p >= 0 && p < k && mark[p] == k))) continue;
    mark[j] = k;
    const int32_t *b = g->adj + g->adjstart[j];
    for (int32_t e = 0; e < g->adjsize[j]; e++)
      if (b[e] > k && !flag[b[e]]) {
        flag[b[e]] = 1;
        out[c++] = b[e];
      }
  }
  *len = c;
}

int32_t graph_colcounts(const graph *g, const int32_t *parent, int32_t *mark, int32_t *count) {
  int32_t n = g->numnodes;
  for (int32_t j = 0; j < n; j++) count[j] = 0;
  for (int32_t j = 0; j < n; j++) {
    // The own mark stops the climbs below at j.
    mark[j] = j;
    const int32_t *a = g->adj + g->adjstart[j];
    for (int32_t e = 0; e < g->adjsize[j] && a[e] < j; e++)
      for (int32_t x = a[e]; mark[x] != j; x = parent[x]) {
        mark[x] = j;
        // Row j has an entry in each column passed on the climb, fill included; the diagonal is
        // not counted. Edges 0-1 and 0-2 with parents 1, 2, -1 give counts 2, 1, 0, where the 1 is
        // fill at row 2 of column 1.
        count[x]++;
      }
  }
  return n;
}
