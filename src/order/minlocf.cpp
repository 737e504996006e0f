// Minimum degree and approximate minimum local fill orderings.
#include "order/minlocf.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "cpub/ivector.h"
#include "cpub/sysenv.h"
#include "math/flopsum.h"
#include "misc/dupsub.h"
#include "misc/pqueue.h"

namespace {

// The arrays one elimination works on. parent and cls are given only by the
// priority ordering, nnzL and flops only by the counting orderings.
struct elimctx {
  symord *g;
  pqueue *q;
  int32_t *state;   // 1 variable, 2 element, 0 dead, 4 not yet active (later class)
  int32_t *dead;    // skip flag of list scans, also a scan mark
  int32_t *wextra;  // weight - 1
  int32_t *chain;   // next member of the supervariable, n at the end
  int32_t *mark;    // zero between steps
  int32_t *list;    // the new element's variables
  int32_t *elems;   // the elements adjacent to them
  int32_t *ovl;     // overlaps of elements and variables
  int32_t *parent;
  const int32_t *cls;
  int32_t *grp;     // 3n ints for the supervariable detection after a step; NULL: none
  int32_t *perm;
  int32_t *nord;
  int64_t *nnzL;
  bigint *flops;
  int32_t *tail;    // last member of each principal's chain; NULL: found by walking the chain
  // The flop count in front of flops (see flush_flops): a big-integer
  // addition per placed node would cost more than the rest of its
  // bookkeeping.
  flopsum fsum{flops};
  // n ints for the places in the new element of its active variables, so
  // that the passes after the first skip the later-class ones, which can
  // make up most of the element; NULL: every place is visited.
  int32_t *act = nullptr;
  // n ints for the weights of the new element's variables by place, noted
  // while they are gathered, with the sign bit set for a node of a later
  // class: the first pass over the element then reads no weights and no
  // states, whose entries of a long element are no longer cached, and asks
  // only for the node entries it needs. NULL: they are read again.
  int32_t *lw = nullptr;
  // The plain step's approximate degrees by place in the new element (n
  // ints); NULL: in ovl, over the variables' own entries.
  int32_t *dk = nullptr;
  // Whether a step merges the supervariables among its new element's
  // variables: the priority ordering's step does, the plain ordering's does
  // not (its supervariables come from the compression alone); grp then
  // serves only the newcomer pairs of the front steps.
  bool merges = true;
  // With dk: ovl of every variable holds the weight of its variable part,
  // as its last pruning (or the initial scores) left it. Only the pruning
  // changes that part, and a merge keeps its weight (the head gains what
  // the member, listed by the same nodes, loses: a merged member weighs 0),
  // so the pruning subtracts what it removes and reads the weights of the
  // kept entries no more. The variable parts of long-lived nodes, which it
  // reads again in every step that touches them, are then only scanned for
  // dead entries.
  bool varweights = false;
  // Set by the steps that look for the last element's variables: the total
  // length of the new element's variables' variable parts as they leave
  // them.
  int64_t varlen = 0;
  // With varweights: [0] the pivot of the last elimination, or n when none
  // or when nodes have died since (the group step's placements). Every
  // variable of its element lost, then, the variables of that element and
  // every dead node from its variable part, and lists it among its
  // elements. [1] whether that element was large and its variables' variable
  // parts long on average (see frontmin).
  int32_t *lastpivot = nullptr;
  // The priority step's steady later-class nodes (see steady_end): sf per
  // node, for a later-class node 1 when steady, 2 when steady no more but
  // with a stale last element entry; for an element 0, or 2 + the next one
  // (-1 at the end) in the list of the elements that steady nodes list,
  // from fshead. ccount per element of that list: the weight of the steady
  // nodes that list it. front: the element of the last step with noted
  // weights, or -1; chainlen: the number of steps in the chain that ends with
  // it (see steady_begin). nsteady: the nodes of nonzero sf.
  // NULL sf: no tracking.
  int32_t *sf = nullptr, *ccount = nullptr, fshead = -1, front = -1, nsteady = 0, chainlen = 0;
  // The weight of the steady nodes (sf 1), and whether one was released
  // since the front's tags were last set (see steadytag).
  int64_t steadyw = 0;
  bool released = false;
  // The priority ordering eliminates one class at a time, to the end: its
  // active variables are then all of the pivot's class, whose array need
  // not be read.
  bool oneclass = false;
};

// Large new elements look for the variables of the last one: their variable
// parts change only where they list a newcomer, found from the newcomers'
// side. A small element, or short variable parts, are not worth the extra
// pass.
constexpr int32_t frontmin = 32, frontvarmin = 16, frontpairs = 4;

// The steps that look for the last element's variables (the plain
// orderings' large fronts) key a variable part for the supervariable
// buckets by the sum of its entries when it is short, by its length and its
// first, middle and last entries when longer; the other steps always by the
// sum. Equal parts get equal keys either way within a step, which is all
// the buckets need, and a long part that the step leaves all but unchanged
// is not read whole.
constexpr int32_t keylong = 16;
inline uint32_t sampled_key(const int32_t *x, int32_t len) {
  return (uint32_t)len * 0x9E3779B1u + (uint32_t)x[0] + 5u * (uint32_t)x[len >> 1] + 9u * (uint32_t)x[len - 1];
}

// The sum of n list entries, in four independent parts.
inline uint32_t entry_sum(const int32_t *x, int32_t n) {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  int32_t q = 0;
  for (; q + 4 <= n; q += 4) {
    a += (uint32_t)x[q];
    b += (uint32_t)x[q + 1];
    c += (uint32_t)x[q + 2];
    d += (uint32_t)x[q + 3];
  }
  for (; q < n; q++) a += (uint32_t)x[q];
  return a + b + c + d;
}

enum : int32_t { ST_DEAD = 0, ST_VAR = 1, ST_ELEM = 2, ST_LATER = 4 };

inline int32_t weight(const elimctx &c, int32_t v) { return c.wextra[v] + 1; }

[[noreturn]] [[gnu::noinline]] void bad_ordertype(symord *g, bool initial) {
  if (initial) sysenv_fatalerror(g->sys, __FILE__, __LINE__, "Invalid ordering type: %d", g->otype);
  sysenv_fatalerror(g->sys, __FILE__, __LINE__, "%s", "");
}

// The score of a variable from its approximate external degree d and the
// weight k of its largest adjacent clique other than itself.
inline int32_t score_of(symord *g, int64_t d, int64_t k, bool initial) {
  if (g->otype == 1) {
    // In double precision: d (d - 1) exceeds int32 for degrees beyond 46341.
    // The fill is never negative (d >= k), so truncation is the floor.
    double fill = (double)d * (double)(d - 1) - (double)k * (double)(k - 1);
    return fill > 0.0 ? (int32_t)std::sqrt(fill) : 0;
  }
  if (g->otype == 0) return (int32_t)d;
  bad_ordertype(g, initial);
}

// The score of a variable before its first elimination: the weights of its
// distinct neighbours, directly or through its elements, give the degree;
// the variable part of its list loses itself, duplicates and dead nodes.
// When cover and cover2 are elements of u (n: none; cover2 only with
// cover), the variables of either that are not dead carry a nonzero mark
// and weigh degsum together, and coversum is the largest weight of the live
// ones of either: they count at once, without a scan.
int32_t initial_scoreof(elimctx &c, int32_t u, int32_t cover, int32_t cover2, int64_t coversum, int64_t degsum) {
  symord *g = c.g;
  int32_t *adj = g->adj, *state = c.state, *dead = c.dead, *mark = c.mark;
  int64_t base = g->ifir[u];
  int32_t cmax = weight(c, u), ncol = 0;
  int64_t d = 0;
  if (cover != c.g->n) {
    if (coversum > cmax) cmax = (int32_t)coversum;
    d = degsum - (mark[u] ? weight(c, u) : 0);
  }
  if (g->iuse[u] > 0) {
    dead[u] = 1;
    int32_t ne = g->nnoe[u];
    for (int32_t q = 0; q < ne; q++) {
      int32_t e = adj[base + q];
      if (state[e] == ST_DEAD || e == cover || e == cover2) continue;
      int64_t sum = 0;
      const int32_t *el = adj + g->ifir[e];
      for (int32_t r = 0; r < g->iuse[e]; r++) {
        int32_t v = el[r];
        if (state[v] == ST_DEAD) continue;
        sum += weight(c, v);
        if (!dead[v] && !mark[v]) {
          dead[v] = 1;
          c.list[ncol++] = v;
        }
      }
      if (sum > cmax) cmax = (int32_t)sum;
    }
    int32_t at = ne;
    for (int32_t q = ne; q < g->iuse[u]; q++) {
      int32_t v = adj[base + q];
      if (dead[v] || mark[v]) continue;
      dead[v] = 1;
      c.list[ncol++] = v;
      adj[base + at++] = v;
    }
    g->iuse[u] = at;
    for (int32_t r = 0; r < ncol; r++) {
      d += weight(c, c.list[r]);
      dead[c.list[r]] = 0;
    }
    dead[u] = 0;
  }
  int64_t k = cmax - weight(c, u);
  if (g->otype == 1 && d < k) sysenv_fatalerror(g->sys, __FILE__, __LINE__, "%s", "");
  int32_t s = score_of(g, d, k, true);
  SYSENV_ASSERT(g->sys, s >= 0);
  return s;
}

void initial_score(elimctx &c, int32_t u) { pqueue_insert(c.q, u, initial_scoreof(c, u, c.g->n, c.g->n, 0, 0)); }

// The weight of the variable part of u, a node without elements, whose list
// is in increasing order: a repeated entry follows its first copy, so the
// list loses u, repeats and (with skipdead) dead nodes without marks; it is
// rewritten only when one of them is there. -1 when the list is out of
// order, which leaves it as it is.
template <bool skipdead>
int64_t sorted_part_weight(elimctx &c, int32_t u) {
  symord *g = c.g;
  int32_t *l = g->adj + g->ifir[u];
  const int32_t *dead = c.dead, *wx = c.wextra;
  const int32_t len = g->iuse[u];
  int32_t last = -1, drop = 0;
  int64_t d = 0;
  for (int32_t q = 0; q < len; q++) {
    const int32_t v = l[q];
    if (v <= last) {
      if (v < last) return -1;
      drop++;
      continue;
    }
    last = v;
    if (v == u || (skipdead && dead[v])) {
      drop++;
      continue;
    }
    d += wx[v] + 1;
  }
  if (drop > 0) {
    int32_t at = 0;
    last = -1;
    for (int32_t q = 0; q < len; q++) {
      const int32_t v = l[q];
      if (v == last) continue;
      last = v;
      if (v != u && !(skipdead && dead[v])) l[at++] = v;
    }
    g->iuse[u] = at;
  }
  return d;
}

// initial_score for a node whose list is sorted, as the node compression
// leaves it. No element means no clique beyond u itself (k = 0).
void initial_score_sorted(elimctx &c, int32_t u) {
  symord *g = c.g;
  const int64_t d = g->nnoe[u] != 0 ? -1 : sorted_part_weight<true>(c, u);
  if (d < 0) {
    initial_score(c, u);
    c.varweights = false;  // no weight noted for u
    return;
  }
  c.ovl[u] = (int32_t)d;  // the weight of the variable part, at most n
  const int32_t s = score_of(g, d, 0, true);
  if (s < 0) SYSENV_ASSERT(g->sys, s >= 0);
  pqueue_insert(c.q, u, s);
}

// initial_score_sorted where no node was merged and no list repeats an
// entry: every other entry of u's list is a variable of weight 1, so that
// the list only loses u.
void initial_score_plain(elimctx &c, int32_t u) {
  symord *g = c.g;
  if (g->nnoe[u] != 0) {
    initial_score_sorted(c, u);
    return;
  }
  int32_t *l = g->adj + g->ifir[u];
  const int32_t len = g->iuse[u];
  const int32_t at = (int32_t)(std::lower_bound(l, l + len, u) - l);
  if (at == len || l[at] != u) SYSENV_ASSERT(g->sys, at < len && l[at] == u);
  memmove(l + at, l + at + 1, sizeof(int32_t) * (size_t)(len - at - 1));
  g->iuse[u] = len - 1;
  c.ovl[u] = len - 1;
  const int32_t s = score_of(g, len - 1, 0, true);
  if (s < 0) SYSENV_ASSERT(g->sys, s >= 0);
  pqueue_insert(c.q, u, s);
}

// Adds 1 to the mark of every variable of e that is not dead and returns the
// weight of those whose mark was zero.
int64_t cover_element(elimctx &c, int32_t e) {
  const symord *g = c.g;
  const int32_t *el = g->adj + g->ifir[e];
  int64_t added = 0;
  for (int32_t r = 0; r < g->iuse[e]; r++) {
    int32_t v = el[r];
    if (c.dead[v]) continue;
    if (!c.mark[v]) added += weight(c, v);
    c.mark[v]++;
  }
  return added;
}

// Takes back what cover_element(c, e) added.
void uncover_element(elimctx &c, int32_t e) {
  const symord *g = c.g;
  const int32_t *el = g->adj + g->ifir[e];
  for (int32_t r = 0; r < g->iuse[e]; r++)
    if (!c.dead[el[r]]) c.mark[el[r]]--;
}

// initial_scoreof for an active variable u without elements, whose list the
// activation left with live entries only: scored without marks when that
// list is in increasing order, as the node compression leaves it and the
// steps keep it (they only take entries out of a variable part). -1 when
// it is out of order.
int32_t activation_score_sorted(elimctx &c, int32_t u) {
  const int64_t d = sorted_part_weight<false>(c, u);
  if (d < 0) return -1;
  const int32_t s = score_of(c.g, d, 0, true);
  if (s < 0) SYSENV_ASSERT(c.g->sys, s >= 0);
  return s;
}

// Scores the active variables of one class, listed from first through cnext,
// and queues them in list order with the scores initial_score gives. The
// nodes are grouped by their heaviest element (the first of equal weight),
// and each group by its members' next heaviest element: the variables of
// those are marked once per group instead of scanned once per node. The
// nodes of a late class often all touch one or two large elements, such as
// the parts on either side of a separator. work: 7n ints.
void activation_scores(elimctx &c, int32_t first, const int32_t *cnext, int32_t *work) {
  symord *g = c.g;
  const int32_t n = g->n;
  const int64_t N = n;
  // best: a node's heaviest element, then the link of the second grouping
  // (by node) and of its elements (by element): the two kinds of index never
  // meet. head2: the first node of a second-level group, by element.
  int32_t *unext = work, *best = work + N, *head = work + 2 * N, *touched = work + 3 * N, *esum = work + 4 * N,
          *head2 = work + 5 * N, *score = work + 6 * N;
  int32_t *seen = c.mark + N;  // zero between steps, like mark
  int32_t *adj = g->adj, *state = c.state, nt = 0;
  // The weight of the live variables (the clique size) of every touched
  // element.
  for (int32_t u = first; u != n; u = cnext[u]) {
    if (state[u] != ST_VAR) continue;
    best[u] = n;
    const int32_t *l = adj + g->ifir[u];
    for (int32_t q = 0; q < g->nnoe[u]; q++) {
      int32_t e = l[q];
      if (state[e] == ST_DEAD) continue;
      if (!seen[e]) {
        seen[e] = 1;
        touched[nt++] = e;
        head[e] = n;
        head2[e] = n;
        int64_t sw = 0;
        const int32_t *el = adj + g->ifir[e];
        for (int32_t r = 0; r < g->iuse[e]; r++) {
          int32_t v = el[r];
          if (state[v] != ST_DEAD) sw += weight(c, v);
        }
        esum[e] = (int32_t)sw;  // at most the total weight n
      }
      if (best[u] == n || esum[e] > esum[best[u]]) best[u] = e;
    }
    if (best[u] == n) {
      score[u] = activation_score_sorted(c, u);
      if (score[u] < 0) score[u] = initial_scoreof(c, u, n, n, 0, 0);
    } else {
      unext[u] = head[best[u]];
      head[best[u]] = u;
    }
  }
  for (int32_t t = 0; t < nt; t++) {
    int32_t e = touched[t];
    seen[e] = 0;
    if (head[e] == n) continue;
    const int64_t degsum = cover_element(c, e);
    // The next heaviest element of every node of the group, the first of
    // equal weight; its groups are chained through best from first2.
    int32_t first2 = n;
    for (int32_t u = head[e], nx; u != n; u = nx) {
      nx = unext[u];
      int32_t e2 = n;
      const int32_t *l = adj + g->ifir[u];
      for (int32_t q = 0; q < g->nnoe[u]; q++) {
        int32_t f = l[q];
        if (state[f] == ST_DEAD || f == e) continue;
        if (e2 == n || esum[f] > esum[e2]) e2 = f;
      }
      if (e2 == n) {
        score[u] = initial_scoreof(c, u, e, n, esum[e], degsum);
        continue;
      }
      if (head2[e2] == n) {
        best[e2] = first2;
        first2 = e2;
      }
      best[u] = head2[e2];
      head2[e2] = u;
    }
    for (int32_t e2 = first2; e2 != n; e2 = best[e2]) {
      const int64_t deg2 = degsum + cover_element(c, e2);
      for (int32_t u = head2[e2]; u != n; u = best[u]) score[u] = initial_scoreof(c, u, e, e2, esum[e], deg2);
      uncover_element(c, e2);
      head2[e2] = n;
    }
    uncover_element(c, e);
  }
  for (int32_t u = first; u != n; u = cnext[u])
    if (state[u] == ST_VAR) pqueue_insert(c.q, u, score[u]);
}

// Compacts the storage: dead nodes lose their regions, lists lose their dead
// entries, and the kept regions move to the front in storage order.
void compact_storage(elimctx &c) {
  symord *g = c.g;
  int32_t n = g->n, *adj = g->adj, *state = c.state;
  if (g->frow < 0 || g->frow >= n) sysenv_fatalerror(g->sys, __FILE__, __LINE__, "sg->frow");
  int64_t wpos = 0;
  int32_t last = n;
  for (int32_t i = g->frow; i != n;) {
    int32_t nx = g->next[i];
    if (state[i] == ST_DEAD) {
      i = nx;
      continue;
    }
    if (g->ifir[i] < wpos) sysenv_fatalerror(g->sys, __FILE__, __LINE__, "ifir error");
    const int32_t *src = adj + g->ifir[i];
    int32_t *dst = adj + wpos;
    int32_t len = g->iuse[i], kept = 0;
    // Every entry is written and kept or not by its state, without a
    // branch: the states of a region's entries are all but unpredictable.
    // Writing at or before the entry read leaves the unread ones intact.
    if (state[i] == ST_ELEM) {
      for (int32_t q = 0; q < len; q++) {
        const int32_t x = src[q];
        dst[kept] = x;
        kept += state[x] != ST_DEAD;
      }
    } else {
      int32_t ne = g->nnoe[i];
      for (int32_t q = 0; q < ne; q++) {
        const int32_t x = src[q];
        dst[kept] = x;
        kept += state[x] == ST_ELEM;
      }
      g->nnoe[i] = kept;
      if (state[i] == ST_LATER) {
        // A node of a later class keeps its variable part as loaded.
        for (int32_t q = ne; q < len; q++) dst[kept++] = src[q];
      } else {
        for (int32_t q = ne; q < len; q++) {
          const int32_t x = src[q];
          dst[kept] = x;
          kept += state[x] != ST_DEAD;
        }
      }
    }
    // Every region shrinks to its list, a later-class node's as well: no
    // list ever grows (an elimination adds p where an element or p itself
    // leaves), while the slots that a region takes over from its storage
    // neighbour would otherwise stay with it for good and, over many
    // compactions, leave too little room.
    g->iuse[i] = kept;
    g->isze[i] = kept;
    g->ifir[i] = wpos;
    wpos += g->isze[i];
    g->prev[i] = last;
    if (last == n)
      g->frow = i;
    else
      g->next[last] = i;
    last = i;
    i = nx;
  }
  if (last != n) {
    g->next[last] = n;
    g->lrow = last;
    g->ffree = wpos;
  }
}

// Gives p a region of len slots at the free tail, compacting first when the
// tail is too short; the region before p takes over p's old slots. The tail
// runs to the end of the slot array: a caller that made it larger than the
// load needs (the dissection's leaf ordering makes it twice as large) gets
// fewer compactions, each of which moves the whole storage.
void move_to_tail(elimctx &c, int32_t p, int32_t len) {
  symord *g = c.g;
  int32_t n = g->n;
  if (g->nnzmax < g->ffree + len) {
    compact_storage(c);
    // The quotient graph never needs more than the loaded storage.
    SYSENV_ASSERT(g->sys, g->ffree + len <= g->nnzmax);
  }
  int32_t pv = g->prev[p], nx = g->next[p];
  if (pv != n) {
    g->isze[pv] += g->isze[p];
    g->next[pv] = nx;
  } else {
    g->frow = nx;
  }
  if (nx != n)
    g->prev[nx] = pv;
  else
    g->lrow = pv;
  g->ifir[p] = g->ffree;
  g->isze[p] = len;
  g->ffree += len;
  g->prev[p] = g->lrow;
  g->next[p] = n;
  if (g->lrow != n)
    g->next[g->lrow] = p;
  else
    g->frow = p;
  g->lrow = p;
}

// Exchanges the regions of nodes a and b: slots and places in the storage
// order, so that the regions stay in storage order.
void swap_regions(symord *g, int32_t a, int32_t b) {
  const int32_t n = g->n;
  int64_t f = g->ifir[a];
  g->ifir[a] = g->ifir[b];
  g->ifir[b] = f;
  int32_t z = g->isze[a];
  g->isze[a] = g->isze[b];
  g->isze[b] = z;
  // Relink: a takes b's place and b takes a's. With x directly before y,
  // the order ... x y ... becomes ... y x ...
  auto link = [&](int32_t x, int32_t y) {  // x before y; n at the ends
    if (x != n)
      g->next[x] = y;
    else
      g->frow = y;
    if (y != n)
      g->prev[y] = x;
    else
      g->lrow = x;
  };
  int32_t ap = g->prev[a], an = g->next[a], bp = g->prev[b], bn = g->next[b];
  if (an == b) {
    link(ap, b);
    link(b, a);
    link(a, bn);
  } else if (bn == a) {
    link(bp, a);
    link(a, b);
    link(b, an);
  } else {
    link(ap, b);
    link(b, an);
    link(bp, a);
    link(a, bn);
  }
}

// Grows the region of p towards len slots over the regions of dead nodes
// beside it in storage order, which leave the region list, and then, when
// p's region or a dead node's is the last, into the free tail. The slots of
// the dead would otherwise lie idle until a compaction; and a new element
// that absorbed the last one, which went to the tail itself, stays where it
// is: a long chain of such elements, each a little larger than the one
// before, would otherwise move to the tail at every step and exhaust it,
// and every exhaustion compacts the whole storage.
void grow_region(elimctx &c, int32_t p, int32_t len) {
  symord *g = c.g;
  const int32_t n = g->n;
  while (g->isze[p] < len) {
    const int32_t nx = g->next[p], pv = g->prev[p];
    if (nx != n && c.state[nx] == ST_DEAD) {
      g->isze[p] += g->isze[nx];
      g->next[p] = g->next[nx];
      if (g->next[nx] != n)
        g->prev[g->next[nx]] = p;
      else
        g->lrow = p;
    } else if (pv != n && c.state[pv] == ST_DEAD) {
      g->ifir[p] = g->ifir[pv];
      g->isze[p] += g->isze[pv];
      g->prev[p] = g->prev[pv];
      if (g->prev[pv] != n)
        g->next[g->prev[pv]] = p;
      else
        g->frow = p;
    } else {
      // No dead neighbour left: the last region grows into the free tail
      // when it is p's or a dead node's (p takes its place) and the tail
      // holds the growth.
      const int32_t last = g->lrow;
      if (last != n && (last == p || c.state[last] == ST_DEAD) && g->ifir[last] + len <= g->nnzmax) {
        if (last != p) swap_regions(g, p, last);
        g->isze[p] = len;
        g->ffree = g->ifir[p] + len;
      }
      return;
    }
  }
}

[[noreturn]] void internal_space(elimctx &c, int32_t v) {
  symord *g = c.g;
  printf("\ny=%d", v);
  printf("\niuse[y]=%d", g->iuse[v]);
  printf("\nisze[y]=%d", g->isze[v]);
  fflush(stdout);
  sysenv_printf(g->sys, "%d: ", v);
  const int32_t *l = g->adj + g->ifir[v];
  if (c.state[v] == ST_DEAD) {
    sysenv_printf(g->sys, "I");
  } else if (c.state[v] == ST_ELEM) {
    sysenv_printf(g->sys, "E");
    for (int32_t q = 0; q < g->iuse[v]; q++) sysenv_printf(g->sys, " %d", l[q]);
  } else {
    sysenv_printf(g->sys, "[nnoe=%d,iuse=%d,isze=%d]", g->nnoe[v], g->iuse[v], g->isze[v]);
    for (int32_t q = 0; q < g->iuse[v]; q++) {
      if (q < g->nnoe[v]) {
        if (c.state[l[q]] != ST_ELEM && c.state[l[q]] != ST_DEAD)
          sysenv_fatalerror(g->sys, __FILE__, __LINE__, "%s", "");
        sysenv_printf(g->sys, " %de", l[q]);
      } else {
        sysenv_printf(g->sys, " %d", l[q]);
      }
    }
  }
  sysenv_printf(g->sys, "\n");
  sysenv_fatalerror(g->sys, __FILE__, __LINE__, "Internal space");
}

// Joins the supervariable of m to that of head: m's chain goes in front of
// the head's former chain.
void merge_into(elimctx &c, int32_t head, int32_t m) {
  int32_t n = c.g->n;
  c.state[m] = ST_DEAD;
  c.dead[m] = 1;
  c.wextra[head] += 1 + c.wextra[m];
  int32_t end = m;
  if (c.tail) {
    end = c.tail[m];
    if (c.chain[head] == n) c.tail[head] = end;
  } else {
    while (c.chain[end] != n) end = c.chain[end];
  }
  c.chain[end] = c.chain[head];
  c.chain[head] = m;
}

// Points the parent of node x and of its chain members at p.
void set_parent(elimctx &c, int32_t x, int32_t p) {
  if (!c.parent) return;
  for (int32_t y = x; y != c.g->n; y = c.chain[y]) c.parent[y] = p;
}

// Hash of a list position by position: h = (h + entry) K for each entry.
constexpr uint32_t LIST_HASH_K = 0x9E3779B1u;
inline uint32_t list_hash_step(uint32_t h, int32_t x) { return (h + (uint32_t)x) * LIST_HASH_K; }
// The final mix of a list hash: lists of neighbouring nodes of a regular
// pattern hash to nearly affine values, which would crowd a few buckets. It
// is one to one: hashes before the mix are equal exactly when they are
// after it, so only bucket numbers need it.
inline uint32_t list_hash_end(uint32_t h) {
  h ^= h >> 16;
  h *= 0x85EBCA6Bu;
  h ^= h >> 13;
  h *= 0xC2B2AE35u;
  return h ^ (h >> 16);
}
// The bucket of a hash among n.
inline uint32_t hash_bucket(uint32_t h, int32_t n) { return (uint32_t)(((uint64_t)h * (uint32_t)n) >> 32); }

// Whether the lists of a and b hold the same entries in the same order,
// entries of state 0 skipped; len receives that common length. With
// varslive, the entries behind the element part are known to be live.
bool same_list(const elimctx &c, int32_t a, int32_t b, bool varslive, int32_t *len) {
  const symord *g = c.g;
  const int32_t *state = c.state;
  const int32_t *la = g->adj + g->ifir[a], *lb = g->adj + g->ifir[b];
  int32_t na = g->iuse[a], nb = g->iuse[b], i = 0, j = 0, k = 0;
  // Equal as stored is equal without the dead entries; only the length of
  // the live part needs their states then.
  bool same = na == nb;
  for (int32_t q = 0; same && q < na; q++) same = la[q] == lb[q];
  if (same) {
    int32_t upto = varslive ? g->nnoe[a] : na;
    for (; i < upto; i++) k += state[la[i]] != ST_DEAD;
    *len = k + (na - upto);
    return true;
  }
  for (;;) {
    while (i < na && state[la[i]] == ST_DEAD) i++;
    while (j < nb && state[lb[j]] == ST_DEAD) j++;
    if (i == na || j == nb) break;
    if (la[i] != lb[j]) return false;
    i++, j++, k++;
  }
  if (i != na || j != nb) return false;
  *len = k;
  return true;
}

// Whether the nc hashes are all different, told apart in a table of 2^bits
// slots (at least twice nc), open addressing with the slots in use flagged
// in bit words.
template <int bits>
bool distinct_hashes(const uint32_t *hash, int32_t nc) {
  constexpr uint32_t size = 1u << bits;
  uint32_t slot[size];
  uint64_t used[size / 64] = {};
  for (int32_t k = 0; k < nc; k++) {
    const uint32_t h = hash[k];
    uint32_t at = (h * LIST_HASH_K) >> (32 - bits);
    while (used[at / 64] >> (at % 64) & 1) {
      if (slot[at] == h) return false;
      at = (at + 1) % size;
    }
    used[at / 64] |= 1ull << (at % 64);
    slot[at] = h;
  }
  return true;
}

// Merges every group of candidates cand[0 .. nc) with identical lists
// (entries of state 0 skipped) into its head; with cls, members of another
// class than the head stay principal. hash[k], of candidate k, must be a
// function of its list that way (equal lists, equal hashes), before the
// final mix, which is applied here in place where buckets are needed:
// candidates meet in buckets of equal hash, and only those are compared.
// The groups, their heads and member order are those of the bucket
// refinement of dupsub_classify on the same candidates, which reverses the
// member order once per list position and once more at the end: members
// follow in candidate order when the lists are of odd length, in reverse
// order when even, and the first one is the head. Every grouping is found
// before any merge changes a state. varslive: see same_list; gone, when
// given, gets -1 at the place of every merged member. link: nc ints; heads:
// nb ints (the buckets), zero on entry and on return.
void merge_identical(elimctx &c, int32_t nc, const int32_t *cand, uint32_t *hash, int32_t *link, int32_t nb,
                     int32_t *heads, const int32_t *cls, bool varslive, int32_t *gone) {
  const int32_t END = -1;
  int32_t *dead = c.dead, ngroups = 0;
  // A few candidates of distinct hashes, the usual case, need no buckets.
  if (nc <= 16 ? distinct_hashes<6>(hash, nc)
      : nc <= 64 ? distinct_hashes<7>(hash, nc)
      : nc <= 512 ? distinct_hashes<10>(hash, nc)
      : nc <= 2048 && distinct_hashes<12>(hash, nc))
    return;
  for (int32_t k = 0; k < nc; k++) hash[k] = list_hash_end(hash[k]);
  // Bucket chains in candidate order (heads[b] = first candidate + 1).
  for (int32_t k = nc - 1; k >= 0; k--) {
    uint32_t b = hash_bucket(hash[k], nb);
    link[k] = heads[b] - 1;
    heads[b] = k + 1;
  }
  // Split every chain into groups of identical lists; a group's members
  // other than its head are flagged dead until the merges below.
  for (int32_t k = 0; k < nc; k++) {
    uint32_t b = hash_bucket(hash[k], nb);
    if (!heads[b]) continue;
    int32_t rest = heads[b] - 1;
    heads[b] = 0;
    if (link[rest] == END) continue;  // alone in its bucket, the usual case
    while (rest != END) {
      int32_t a = rest, len = 0;
      const uint32_t ha = hash[a];
      rest = dupsub_splitchain(link, a, END, [&](int32_t j) {
        return hash[j] == ha && same_list(c, cand[a], cand[j], varslive, &len);
      });
      if (link[a] == END) continue;
      int32_t head = a;
      if (len % 2 == 0) {
        int32_t prev = END;
        for (int32_t j = a, nx; j != END; j = nx) {
          nx = link[j];
          link[j] = prev;
          prev = j;
        }
        head = prev;
      }
      for (int32_t j = link[head]; j != END; j = link[j]) dead[cand[j]] = 1;
      ngroups++;
    }
  }
  if (ngroups == 0) return;
  for (int32_t k = 0; k < nc; k++) {
    int32_t h = cand[k];
    if (dead[h] || link[k] == END) continue;
    for (int32_t j = link[k], nx; j != END; j = nx) {
      nx = link[j];
      link[j] = END;
      int32_t m = cand[j];
      if (!cls || cls[m] == cls[h]) {
        merge_into(c, h, m);
        if (gone) gone[j] = -1;
        if (c.varweights) c.wextra[m] = -1;  // its weight went to h
      } else {
        dead[m] = 0;
      }
    }
    link[k] = END;
  }
}

// Asks for the per-node entries of v that an elimination step reads.
inline void prefetch_node(const symord *g, const elimctx &c, int32_t v) {
  __builtin_prefetch(g->ifir + v);
  __builtin_prefetch(g->iuse + v);
  __builtin_prefetch(g->nnoe + v);
  __builtin_prefetch(c.wextra + v);
}

// The priority step notes the new element's weights and flags only where
// the absorbed elements are long: in a short element, the first pass finds
// the node entries still cached, and noting them costs more than it saves.
constexpr int32_t longlist = 256;

bool long_absorbed(const elimctx &c, int32_t p) {
  const symord *g = c.g;
  const int32_t *pl = g->adj + g->ifir[p];
  int64_t span = 0;
  for (int32_t q = 0; q < g->nnoe[p]; q++)
    if (c.state[pl[q]] == ST_ELEM) span += g->iuse[pl[q]];
  return span > longlist;
}

// Steady later-class nodes. In a late class of the dissection's leaf
// ordering every pivot absorbs the element of the step before, which holds
// thousands of nodes of later classes (the separators above): each step
// would update each of them the same way, replacing its last element entry
// (the last element) by the new one and adding its weight to the overlap of
// each of its other elements. A later-class node whose other elements all
// live on is left alone instead (steady): its last element entry goes stale
// and its weight stays counted for each of its other elements in ccount.
// Whenever one of those elements dies the node's count is taken back and it
// is updated again by the next step (sf 2); when a pivot does not absorb the
// front, before the storage is compacted, and at the end of a class, every
// steady node gets the front in its stale entry, and its list is then the
// one the updates would have made.

//
// The steady nodes are all listed by the front, where they carry steadytag
// and keep their dead flag set from step to step: the next step of the
// chain takes them into its element by copying the front's entries, and
// their flag takes them out of the variable parts it prunes, as it would
// have been set for them there. Nothing else reads the front's list while
// it carries tags: a step that does not absorb it ends the tracking first,
// and a compaction within a step of the chain finds it dead.
constexpr int32_t steadytag = 1 << 30;

// Takes the steady nodes listed by element e out of the counts: e dies, so
// the next step updates them. Their tags in the front go stale.
void steady_release(elimctx &c, int32_t e) {
  const symord *g = c.g;
  const int32_t *el = g->adj + g->ifir[e];
  for (int32_t r = 0; r < g->iuse[e]; r++) {
    const int32_t v = el[r];
    if (c.state[v] != ST_LATER || c.sf[v] != 1) continue;
    c.sf[v] = 2;
    c.dead[v] = 0;
    c.released = true;
    const int32_t wv = weight(c, v);
    c.steadyw -= wv;
    const int32_t *vl = g->adj + g->ifir[v];
    for (int32_t q = 0; q + 1 < g->nnoe[v]; q++) c.ccount[vl[q]] -= wv;
  }
}

// Writes elem into the last element entry of every steady node among
// list[0 .. cnt), whose entries may carry steadytag.
void steady_refresh(elimctx &c, const int32_t *list, int32_t cnt, int32_t elem) {
  symord *g = c.g;
  for (int32_t k = 0; k < cnt; k++) {
    const int32_t v = list[k] & ~steadytag;
    if (c.state[v] == ST_LATER && c.sf[v]) g->adj[g->ifir[v] + g->nnoe[v] - 1] = elem;
  }
}

// Ends the tracking: the steady nodes, all listed by the front, get it in
// their stale entries and lose their tags and dead flags, and the counts
// are cleared.
void steady_end(elimctx &c) {
  if (c.front >= 0 && c.nsteady > 0) {
    const symord *g = c.g;
    const int32_t f = c.front;
    int32_t *fl = g->adj + g->ifir[f];
    for (int32_t r = 0; r < g->iuse[f]; r++) {
      const int32_t v = fl[r] & ~steadytag;
      fl[r] = v;
      if (c.state[v] != ST_LATER) continue;
      if (c.sf[v]) g->adj[g->ifir[v] + g->nnoe[v] - 1] = f;
      if (c.sf[v] == 1) c.dead[v] = 0;
      c.sf[v] = 0;
    }
  }
  c.front = -1;
  c.nsteady = 0;
  c.chainlen = 0;
  c.steadyw = 0;
  c.released = false;
  for (int32_t f = c.fshead, nx; f >= 0; f = nx) {
    nx = c.sf[f] - 2;
    c.sf[f] = 0;
  }
  c.fshead = -1;
}

// Counts later-class node v, whose updated element part is el[0 .. ne)
// followed by the new element, as steady.
void steady_add(elimctx &c, int32_t v, const int32_t *el, int32_t ne, int32_t wv) {
  for (int32_t q = 0; q < ne; q++) {
    const int32_t f = el[q];
    if (c.sf[f]) {
      c.ccount[f] += wv;
    } else {
      c.sf[f] = c.fshead + 2;
      c.fshead = f;
      c.ccount[f] = wv;
    }
  }
  c.nsteady += c.sf[v] == 0;
  if (c.sf[v] != 1) c.steadyw += wv;
  c.sf[v] = 1;
}

// The elimination step shared by both orderings, compiled for the plain
// orderings and for the priority step with and without noted weights, so
// that none carries another's tests.
template <bool prio, bool noted, bool fronts = false, bool track = false>
void eliminate_step(elimctx &c, int32_t p) {
  symord *g = c.g;
  sysenv *sys = g->sys;
  const int32_t n = g->n;
  int32_t *adj = g->adj, *state = c.state, *dead = c.dead, *L = c.list, *E = c.elems, *ovl = c.ovl;
  double start = 0.0;
  if (g->timing) sysenv_walltime(sys, &start);

  static_assert(!track || (prio && noted), "steady nodes are tracked in noted priority steps");
  constexpr int32_t wmask = 0x7FFFFFFF;

  // The new element's variables: p's variable neighbours and the variables
  // of the elements p is adjacent to, which are absorbed.
  dead[p] = 1;
  int64_t W = c.wextra[p];
  int32_t nl = 0, *const lw = noted ? c.lw : nullptr;
  // A front step notes, by place in dk (idle until the degrees), the
  // variables taken from the last element: they are in it.
  const int32_t lastp = fronts && c.varweights ? c.lastpivot[0] : n;
  int32_t *const fromlast = lastp != n ? c.dk : nullptr;
  bool inlast = false;
  int32_t nfresh = 0;
  // A tracking step notes the places in L of the nodes it takes one by one,
  // all but the steady ones, in the grouping's candidate area (idle until
  // the degrees): its first pass visits those alone.
  int32_t *const upos = track ? c.grp : nullptr, nu = 0;
  auto take = [&](int32_t v) {
    if (dead[v]) return;
    dead[v] = 1;
    if (fronts && fromlast) {
      fromlast[nl] = inlast;
      E[nfresh] = nl;  // the places of the others, in E until the first pass
      nfresh += !inlast;
    }
    const int32_t wv = weight(c, v);
    if (noted) {
      const bool later = state[v] == ST_LATER;
      lw[nl] = (int32_t)((uint32_t)wv | (uint32_t)later << 31);
    }
    if (track) upos[nu++] = nl;
    L[nl++] = v;
    W += wv;
  };
  // The absorbed element with the largest region, whose slots the new
  // element may take over.
  int32_t roomiest = n;
  auto note_region = [&](int32_t e) {
    if (roomiest == n || g->isze[e] > g->isze[roomiest]) roomiest = e;
  };
  {
    const int32_t *pl = adj + g->ifir[p];
    for (int32_t q = 0; q < g->nnoe[p]; q++) {
      int32_t e = pl[q];
      if (prio ? state[e] != ST_ELEM : state[e] == ST_DEAD) continue;
      state[e] = ST_DEAD;
      dead[e] = 1;
      set_parent(c, e, p);
      note_region(e);
      const int32_t *el = adj + g->ifir[e];
      const int32_t ne = g->iuse[e];
      inlast = e == lastp;
      // The priority ordering's long elements ask further ahead.
      const int32_t gahead = prio && ne > longlist ? 16 : 8;
      if (track && e == c.front) {
        // The steady nodes come as they are, with their tags (sf 1), and
        // count with their total weight; a released one (sf 2) whose tag
        // went stale is taken like any other node.
        const bool check = c.released;
        for (int32_t r = 0; r < ne; r++) {
          const int32_t x = el[r];
          if (!(x & steadytag)) {
            if (r + gahead < ne && !(el[r + gahead] & steadytag)) {
              __builtin_prefetch(dead + el[r + gahead]);
              __builtin_prefetch(c.wextra + el[r + gahead]);
              __builtin_prefetch(state + el[r + gahead]);
            }
            take(x);
          } else if (!check) {
            // A run of steady nodes comes whole.
            int32_t end = r + 1;
            while (end < ne && (el[end] & steadytag)) end++;
            memcpy(L + nl, el + r, sizeof(int32_t) * (size_t)(end - r));
            nl += end - r;
            r = end - 1;
          } else if (c.sf[x & ~steadytag] == 1) {
            L[nl++] = x;
          } else {
            take(x & ~steadytag);
          }
        }
        W += c.steadyw;
        c.released = false;
        continue;
      }
      for (int32_t r = 0; r < ne; r++) {
        if (r + gahead < ne) {
          __builtin_prefetch(dead + el[r + gahead]);
          __builtin_prefetch(c.wextra + el[r + gahead]);
          if (noted) __builtin_prefetch(state + el[r + gahead]);
        }
        take(el[r]);
      }
    }
    inlast = false;
    for (int32_t q = g->nnoe[p]; q < g->iuse[p]; q++) take(pl[q]);
  }
  if (pqueue_isqueued(c.q, p)) pqueue_remove(c.q, p);

  // p and its supervariable, then every variable left with p only, take the
  // next places; a node placed after j others of this step has W - j
  // off-diagonal entries in its column of the factor.
  int32_t placed = 0;
  auto place = [&](int32_t v) {
    for (int32_t y = v; y != n; y = c.chain[y]) {
      c.perm[(*c.nord)++] = y;
      if (c.nnzL) {
        int64_t cc = W - placed;
        *c.nnzL += cc;
        c.fsum.add(cc, cc + 1);
      }
      placed++;
    }
  };
  place(p);

  // Every variable of the new element drops the absorbed elements and the
  // variables now reached through p, and gets p in front of its variables.
  // A variable left with p only is eliminated at once (mass elimination);
  // the others stay in L, compacted in place. With supervariable detection
  // the variable part's hash goes to hash[], by place in L: the sum of its
  // entries, which the grouping's final mix spreads. A sum carries no
  // multiply from entry to entry, and this pass over the variable parts is
  // most of the ordering's work where few variables merge.
  uint32_t *hash = c.grp && c.merges ? (uint32_t *)(c.grp + n) : nullptr;

  // The variables that were in the last element (flagged by place in dk,
  // idle until the degrees) pruned their variable parts then, of everything
  // that would go now except the newcomers to this element and p when new:
  // the variables listed by those are flagged in mark, idle for variables,
  // and the others keep their variable parts as they are.
  const int32_t prevp =
      fronts && c.varweights && nl >= frontmin ? c.lastpivot[0] : n;
  int32_t *front = prevp != n ? c.dk : nullptr;
  // Each variable u listed by a newcomer x gets the pair (x, link) in
  // pairs (the grouping's link area, idle until then), chained from
  // mark[u] = 1 + its last pair; mark[u] = -1 when the pairs ran out (or
  // there is no room for them): u then reads its whole variable part.
  int32_t *const pairs = front && c.grp ? c.grp + 2 * (int64_t)n : nullptr;
  int32_t npairs = 0;
  // Bisection pays for a few newcomers only: more, and the variable part is
  // read whole.
  auto few_pairs = [&](int32_t head) {
    int32_t j = head - 1;
    for (int32_t cnt = 0; j >= 0 && cnt < frontpairs; cnt++) j = pairs[2 * j + 1];
    return j < 0;
  };
  // Strikes the newcomers that list v (chained from mark[v], which is
  // cleared) out of its sorted variable part vb[0 .. len), each found by
  // bisection; returns the new length, and their weight in *gonew.
  auto strike_newcomers = [&](int32_t v, int32_t *vb, int32_t len, int32_t *gonew) __attribute__((always_inline)) {
    int32_t gone = 0, first = len;
    for (int32_t j = c.mark[v] - 1; j >= 0; j = pairs[2 * j + 1]) {
      const int32_t x = pairs[2 * j];
      // A newcomer is most often the last entry.
      int32_t lo = 0, hi = len;
      if (len > 0 && vb[len - 1] <= x) lo = hi = len - 1;
      while (lo < hi) {
        const int32_t mid = (lo + hi) >> 1;
        if (vb[mid] < x)
          lo = mid + 1;
        else
          hi = mid;
      }
      if (lo == len || vb[lo] != x) SYSENV_ASSERT(sys, lo < len && vb[lo] == x);
      pairs[2 * j] = lo;  // x's place, struck out below
      if (lo < first) first = lo;
      gone += c.wextra[x] + 1;
    }
    const int32_t j0 = c.mark[v] - 1;
    c.mark[v] = 0;
    int32_t out;
    if (pairs[2 * j0 + 1] < 0) {
      // One newcomer, the usual case: the entries behind it move down.
      for (int32_t q = first + 1; q < len; q++) vb[q - 1] = vb[q];
      out = len - 1;
    } else {
      for (int32_t j = j0; j >= 0; j = pairs[2 * j + 1]) vb[pairs[2 * j]] = -1;
      out = first;
      for (int32_t q = first; q < len; q++)
        if (vb[q] >= 0) vb[out++] = vb[q];
    }
    *gonew = gone;
    return out;
  };
  if (front) {
    auto flag_listed = [&](int32_t x) {
      const int32_t *xl = adj + g->ifir[x];
      for (int32_t q = g->nnoe[x]; q < g->iuse[x]; q++) {
        const int32_t u = xl[q];
        if (!dead[u] || state[u] != ST_VAR || u == p || c.mark[u] < 0) continue;
        if (pairs && 2 * (int64_t)npairs + 2 <= n) {
          pairs[2 * npairs] = x;
          pairs[2 * npairs + 1] = c.mark[u] - 1;
          c.mark[u] = ++npairs;
        } else {
          c.mark[u] = -1;
        }
      }
    };
    // The last element took the place behind the elements kept then, and
    // nothing has moved it since: it is the last element entry.
    auto in_last = [&](int32_t x) {
      const int32_t ne = g->nnoe[x];
      return ne > 0 && adj[g->ifir[x] + ne - 1] == prevp;
    };
    // A variable taken from the last element has it as its last element
    // entry; the others, listed by place in E, are looked up.
    int32_t fresh = 0;
    for (int32_t j = 0; j < nfresh; j++) {
      const int32_t k = E[j];
      front[k] = in_last(L[k]);
      if (!front[k]) E[fresh++] = k;
    }
    // Where most variables are new, their lists would be read twice.
    if (8 * fresh > nl) {
      front = nullptr;
    } else {
      if (!in_last(p)) flag_listed(p);
      for (int32_t j = 0; j < fresh; j++) flag_listed(L[E[j]]);
    }
  }
  // The steady nodes' weight, all kept.
  g->nnoe[p] = track ? (int32_t)c.steadyw : 0;
  int32_t nE = 0, kept = 0, nact = 0;
  int64_t varlen = 0;
  if (track) {
    // The steady nodes' weights, counted for each of their other elements.
    for (int32_t f = c.fshead, prev = -1, nx; f >= 0; f = nx) {
      nx = c.sf[f] - 2;
      if (state[f] != ST_ELEM || c.ccount[f] <= 0) {
        if (prev < 0)
          c.fshead = nx;
        else
          c.sf[prev] = nx + 2;
        c.sf[f] = 0;
        continue;
      }
      prev = f;
      c.mark[f] = 1;
      E[nE++] = f;
      ovl[f] = c.ccount[f];
    }
  }
  // How far ahead the node entries, then the lists, are asked for: the
  // priority ordering's elements hold long runs of later-class nodes, whose
  // scattered entries a short distance leaves waiting on memory.
  const int32_t ahead = prio ? (nl > longlist ? 24 : 12) : 4;
  // The places visited: with tracking those of upos, the steady nodes in
  // between (their update deferred, their weight counted above, their tags
  // and dead flags kept) only move down over the places freed.
  const int32_t npass = track ? nu : nl;
  int32_t done = 0;
  for (int32_t j = 0; j < npass; j++) {
    const int32_t k = track ? upos[j] : j;
    if (track) {
      if (kept != done) memmove(L + kept, L + done, sizeof(int32_t) * (size_t)(k - done));
      kept += k - done;
      done = k + 1;
    }
    if (j + ahead < npass) {
      const int32_t ka = track ? upos[j + ahead] : j + ahead;
      if (noted) {
        // A later-class node reads its list length only when its list
        // shifts or no element left it.
        const int32_t u = L[ka];
        __builtin_prefetch(g->ifir + u);
        __builtin_prefetch(g->nnoe + u);
        if (lw[ka] >= 0) __builtin_prefetch(g->iuse + u);
      } else {
        prefetch_node(g, c, L[ka]);
      }
    }
    if (j + ahead / 2 < npass) __builtin_prefetch(adj + g->ifir[L[track ? upos[j + ahead / 2] : j + ahead / 2]]);
    const int32_t v = L[k];
    const bool later = noted ? lw[k] < 0 : prio && state[v] == ST_LATER;
    const int32_t wv = noted ? lw[k] & wmask : weight(c, v);
    int32_t *vl = adj + g->ifir[v];
    int32_t ne = g->nnoe[v], ke = 0;
    if (fronts && front && ne == 1 && front[k] && dead[vl[0]] && c.mark[v] >= 0 &&
        (c.mark[v] == 0 || few_pairs(c.mark[v]))) {
      // A front variable with no element but the absorbed last one, the
      // usual case of a moving front: p replaces that element, and the
      // variable part loses only the newcomers that list v, if any.
      int32_t nv = g->iuse[v] - 1;
      if (c.mark[v] > 0) {
        int32_t gone = 0;
        nv = strike_newcomers(v, vl + 1, nv, &gone);
        ovl[v] -= gone;
        g->iuse[v] = 1 + nv;
      }
      vl[0] = p;
      if (nv == 0) {
        place(v);
        set_parent(c, v, p);
        state[v] = ST_DEAD;  // stays dead
        continue;
      }
      if (hash) hash[kept] = nv > keylong ? sampled_key(vl + 1, nv) : entry_sum(vl + 1, nv);
      varlen += nv;
      L[kept++] = v;
      g->nnoe[p] += wv;
      continue;
    }
    for (int32_t q = 0; q < ne; q++) {
      int32_t e = vl[q];
      if (dead[e]) continue;
      vl[ke++] = e;
      if (!c.mark[e]) {
        c.mark[e] = 1;
        E[nE++] = e;
        ovl[e] = wv;
      } else {
        ovl[e] += wv;
      }
    }
    int32_t at = ne, sum = 0;
    uint32_t hv = 0;
    if (later) {
      // A node of a later class gets no score in this class: its variable
      // part needs no weights and no hash, and it is pruned only when p
      // finds no room otherwise (no element left the list, and the region
      // is full). Entries it keeps
      // too long are harmless: they are dead, and resolve to an element of
      // the node when its class becomes active, or they lie in an element
      // of the node, which the activation's scoring takes out of the list.
      // Nothing reads the variable part before: the node is no candidate,
      // is never eliminated at once and keeps no hash.
      if (ke < ne) {
        // p takes the place of the elements that left: the list shortens.
        if (ke + 1 < ne) {
          const int32_t len = g->iuse[v];
          memmove(vl + ke + 1, vl + ne, sizeof(int32_t) * (size_t)(len - ne));
          g->iuse[v] = len - (ne - ke - 1);
        }
        vl[ke] = p;
        g->nnoe[v] = ke + 1;
        L[kept++] = track ? v | steadytag : v;
        g->nnoe[p] += wv;
        if (track) steady_add(c, v, vl, ke, wv);
        continue;
      }
      const int32_t len = g->iuse[v];
      if (len < g->isze[v]) {
        // No element left, and the region has room for p: the variable
        // part moves up one slot as it is, stale entries and all.
        memmove(vl + ne + 1, vl + ne, sizeof(int32_t) * (size_t)(len - ne));
        g->iuse[v] = len + 1;
        vl[ne] = p;
        g->nnoe[v] = ne + 1;
        L[kept++] = track ? v | steadytag : v;
        g->nnoe[p] += wv;
        if (track) steady_add(c, v, vl, ke, wv);
        continue;
      }
      for (int32_t q = ne; q < len; q++) {
        int32_t u = vl[q];
        if (!dead[u]) vl[at++] = u;
      }
    } else if (front && front[k] && c.mark[v] == 0) {
      // No newcomer lists v, the usual case: the variable part stays.
      const int32_t len = g->iuse[v] - ne;
      at = ne + len;
      if (len <= keylong) hv = entry_sum(vl + ne, len);  // else sampled below
      sum = ovl[v];
    } else if (front && front[k] && c.mark[v] >= 0 && few_pairs(c.mark[v])) {
      // Only the newcomers that list v leave (none when unflagged): the
      // variable part is sorted, each is found by bisection and the weight
      // drops by theirs.
      int32_t *vb = vl + ne, gone = 0;
      const int32_t out = strike_newcomers(v, vb, g->iuse[v] - ne, &gone);
      at = ne + out;
      if (out <= keylong) hv = entry_sum(vb, out);  // else sampled below
      sum = ovl[v] - gone;
    } else if (!prio && c.varweights) {
      // The kept weight is the noted one less what leaves.
      if (front) c.mark[v] = 0;
      const int32_t *wx = c.wextra;
      int32_t *in = vl + ne, gone = 0;
      const int32_t *end = vl + g->iuse[v];
#pragma GCC unroll 4
      for (; in != end; in++) {
        int32_t u = *in;
        if (dead[u]) break;
        hv += (uint32_t)u;
      }
      int32_t *out = in;
      for (; in != end; in++) {
        int32_t u = *in;
        if (dead[u]) {
          gone += wx[u] + 1;
          continue;
        }
        *out++ = u;
        hv += (uint32_t)u;
      }
      at = (int32_t)(out - vl);
      sum = ovl[v] - gone;
    } else {
      int32_t xsum = 0;
      const int32_t *wx = c.wextra;
      int32_t *in = vl + ne;
      const int32_t *end = vl + g->iuse[v];
      // Up to the first entry that goes the list stays where it is. The
      // weights are summed without their ones, which the count adds.
#pragma GCC unroll 4
      for (; in != end; in++) {
        int32_t u = *in;
        if (dead[u]) break;
        xsum += wx[u];
        hv += (uint32_t)u;
      }
      int32_t *out = in;
      for (; in != end; in++) {
        int32_t u = *in;
        if (dead[u]) continue;
        *out++ = u;
        xsum += wx[u];
        hv += (uint32_t)u;
      }
      at = (int32_t)(out - vl);
      sum = xsum + (at - ne);
    }
    int32_t nv = at - ne;
    // Only a list that grows can outgrow its region: the region size is
    // read only then.
    const int32_t len = g->iuse[v];
    g->iuse[v] = ke + 1 + nv;
    if (g->iuse[v] > len && g->iuse[v] > g->isze[v]) internal_space(c, v);
    // Move the variables right behind the slot reserved for p.
    int32_t shift = ke + 1 - ne;
    if (fronts && shift != 0 && nv > keylong)  // a long part moves in one copy
      memmove(vl + ne + shift, vl + ne, sizeof(int32_t) * (size_t)nv);
    else if (shift > 0)
      for (int32_t q = nv - 1; q >= 0; q--) vl[ne + q + shift] = vl[ne + q];
    else if (shift < 0)
      for (int32_t q = 0; q < nv; q++) vl[ne + q + shift] = vl[ne + q];
    vl[ke] = p;
    g->nnoe[v] = ke + 1;
    if (!later) ovl[v] = sum;  // read only for the active variables
    if (track && later) steady_add(c, v, vl, ke, wv);
    if (nv == 0 && ke == 0 && !later) {
      place(v);
      set_parent(c, v, p);
      state[v] = ST_DEAD;  // stays dead
    } else {
      if (fronts && nv > keylong) hv = sampled_key(vl + ke + 1, nv);
      if (hash) hash[kept] = hv;
      if (c.act && !later) c.act[nact++] = kept;
      if (fronts) varlen += nv;
      L[kept++] = track && later ? v | steadytag : v;
      g->nnoe[p] += wv;
    }
  }
  if (track) {
    if (kept != done) memmove(L + kept, L + done, sizeof(int32_t) * (size_t)(nl - done));
    kept += nl - done;
  }
  nl = kept;  // their dead marks are cleared below
  if (fronts) c.varlen = varlen;

  // Elements lying inside the new element are absorbed as well; the others
  // keep the weight they have outside it.
  for (int32_t k = 0; k < nE;) {
    int32_t e = E[k];
    c.mark[e] = 0;
    ovl[e] = g->nnoe[e] - ovl[e];
    if (ovl[e] == 0) {
      if (track && c.sf[e]) steady_release(c, e);
      state[e] = ST_DEAD;
      dead[e] = 1;
      set_parent(c, e, p);
      note_region(e);
      E[k] = E[--nE];
    } else {
      k++;
    }
  }

  if (track && c.released) {
    // Nodes released above lose their tags.
    for (int32_t k = 0; k < nl; k++)
      if ((L[k] & steadytag) && c.sf[L[k] & ~steadytag] != 1) L[k] &= ~steadytag;
    c.released = false;
  }
  const int32_t wnew = (int32_t)(W - (placed - 1));
  g->iuse[p] = 0;
  if (nl == 0) {
    dead[p] = 1;
    state[p] = ST_DEAD;
  } else {
    dead[p] = 0;
    state[p] = ST_ELEM;
    ovl[p] = 0;
    // Where p's own region is too small, the largest region of an element
    // absorbed by this step often holds the new list: taking it over
    // spares the free tail, whose exhaustion costs a compaction of the
    // whole storage.
    if (g->isze[p] < nl && roomiest != n && g->isze[roomiest] >= nl) swap_regions(g, p, roomiest);
    if (g->isze[p] < nl) grow_region(c, p, nl);
    // The compaction keeps live element entries only: the stale ones of
    // the steady nodes get p first.
    if (track && c.nsteady > 0 && g->isze[p] < nl && g->nnzmax < g->ffree + nl) steady_refresh(c, L, nl, p);
    if (g->isze[p] < nl) move_to_tail(c, p, nl);
    memcpy(adj + g->ifir[p], L, sizeof(int32_t) * (size_t)nl);
    g->iuse[p] = nl;

    // Approximate degrees of the new element's variables, and the weight of
    // the largest adjacent element (to E, by place in L). Merging
    // supervariables below keeps both: it changes weights only inside the
    // new element, whose total stays. In the plain ordering every variable
    // of L is a candidate, so that places in L serve the grouping, which
    // flags a merged member's place in E with -1, and the degree bounds go
    // to the idle front of the grouping area; the priority ordering keeps
    // them in ovl.
    const int64_t remaining = n - *c.nord;
    const bool byplace = !prio && c.dk;
    int32_t *cmaxof = E, *cand = byplace ? L : c.grp, *dk = byplace ? c.dk : nullptr, nc = 0;
    // The places visited below: those of the active variables when listed.
    const int32_t *act = c.act;
    const int32_t npos = act ? nact : nl;
    // With tracking, the nodes not visited below are steady, keeping their
    // flags, or released, which cleared theirs.
    if (act && !track) {
      for (int32_t k = 0; k < nl; k++) {
        if (k + 16 < nl) __builtin_prefetch(dead + L[k + 16]);
        dead[L[k]] = 0;
      }
    }
    // A front variable whose only element is p needs no element loop: its
    // largest clique is p's, nothing of p lies outside the new element, and
    // its element part hashes as p alone.
    const int32_t pweight = g->nnoe[p];
    const uint32_t phash = list_hash_step(0, p);
    for (int32_t j = 0; j < npos; j++) {
      if (j + 4 < npos) prefetch_node(g, c, L[act ? act[j + 4] : j + 4]);
      const int32_t k = act ? act[j] : j;
      int32_t v = L[k];
      dead[v] = 0;
      if (prio && state[v] != ST_VAR) continue;
      int64_t d = (int64_t)ovl[v] + wnew;
      int32_t cmax = 0;
      uint32_t he = 0;
      if (fronts && g->nnoe[v] == 1) {
        // p is v's only element, with nothing outside the new element.
        cmax = pweight;
        he = phash;
      } else {
        const int32_t *vl = adj + g->ifir[v];
        for (int32_t q = 0; q < g->nnoe[v]; q++) {
          int32_t e = vl[q];
          if (dead[e]) continue;
          if (g->nnoe[e] > cmax) cmax = g->nnoe[e];
          d += ovl[e];
          he = list_hash_step(he, e);
        }
      }
      if (d > remaining) d = remaining;
      if (dk)
        dk[k] = (int32_t)d;
      else
        ovl[v] = (int32_t)d;
      cmaxof[k] = cmax;
      // The supervariable candidates: the active variables (of p's class in
      // the priority ordering), with the hash of their live elements (the
      // absorbed ones are dead by now) and variable part.
      if (hash && (!prio || c.oneclass || c.cls[v] == c.cls[p])) {
        hash[nc] = (he ^ 0x85EBCA6Bu) * LIST_HASH_K + hash[k];
        cand[nc++] = v;
      }
    }
    // A few candidates of distinct hashes, the usual case, are told apart
    // without a call.
    if (nc >= 2 && (nc > 16 || !distinct_hashes<6>(hash, nc))) {
      // Supervariables among the candidates: merging them keeps the lists
      // of later steps short, which matters most where the eliminated part
      // of the graph turns dense.
      double t1 = 0.0;
      if (g->timing) sysenv_walltime(sys, &t1);
      // Twice as many buckets as candidates, at the front of mark: the
      // buckets stay few and close together.
      int32_t nb = nc < n / 2 ? 2 * nc : n;
      merge_identical(c, nc, cand, hash, c.grp + 2 * (int64_t)n, nb, c.mark, nullptr, true,
                      byplace ? cmaxof : nullptr);
      if (g->timing) sysenv_timeaccum(sys, &g->times[1], nullptr, &t1);
    }

    // A variable's score from its degree sum and largest clique, its own
    // weight left out of both.
    auto step_score = [&](int32_t wv, int64_t dsum, int32_t cmax) {
      const int64_t d = dsum - wv, kk = (int64_t)cmax - wv;
      const int32_t s = score_of(g, d, kk, false);
      if (s < 0)
        sysenv_fatalerror(sys, __FILE__, __LINE__, "Negative score: %d ydeg: %d itemp: %d otype:%d \n", s,
                          (int32_t)d, (int32_t)kk, g->otype);
      return s;
    };
    // Scores. Those of a large front come first, by place in dk: the square
    // roots then overlap instead of each waiting for the queue insert
    // before it.
    const bool scoresfirst = fronts && byplace;
    if (scoresfirst) {
      for (int32_t k = 0; k < nl; k++)
        if (cmaxof[k] >= 0) dk[k] = step_score(weight(c, L[k]), dk[k], cmaxof[k]);
      for (int32_t k = 0; k < nl; k++)
        if (cmaxof[k] >= 0) pqueue_insert(c.q, L[k], dk[k]);
    }
    for (int32_t j = 0; j < npos && !scoresfirst; j++) {
      if (j + 4 < npos) prefetch_node(g, c, L[act ? act[j + 4] : j + 4]);
      const int32_t k = act ? act[j] : j;
      int32_t v = L[k];
      if (byplace ? cmaxof[k] < 0 : state[v] != ST_VAR) continue;
      pqueue_insert(c.q, v, step_score(weight(c, v), dk ? dk[k] : ovl[v], cmaxof[k]));
    }
  }
  g->iuse[p] = g->isze[p] = nl;
  if (track) c.front = state[p] == ST_ELEM ? p : -1;
  if (nl == 1 && !prio) {
    dead[p] = 1;
    state[p] = ST_DEAD;
  }
  if (g->timing) sysenv_timeaccum(sys, &g->times[0], nullptr, &start);
}

// Steps with noted weights chain when each absorbs the element of the one
// before (the front). Steady nodes pay off in chains only: making a node
// steady and refreshing it at the chain's end cost about what one update
// costs, and many large elements are never absorbed whole by the next
// step. So the chain's first step makes no steady nodes, its second makes
// them, and the third and later ones leave them alone.
constexpr int32_t steadychain = 2;

// Whether the noted priority step p tracks steady nodes, after ending the
// tracking when p does not absorb the front and taking the steady nodes of
// the other elements p absorbs out of the counts.
bool steady_begin(elimctx &c, int32_t p) {
  const symord *g = c.g;
  const int32_t *pl = g->adj + g->ifir[p];
  bool absorbs = false;
  if (c.front >= 0)
    for (int32_t q = 0; q < g->nnoe[p] && !absorbs; q++) absorbs = pl[q] == c.front;
  if (!absorbs) {
    steady_end(c);
    c.chainlen = 1;
    return false;
  }
  if (++c.chainlen < steadychain) return false;  // no steady nodes yet
  // The other elements absorbed now die: their steady nodes are updated.
  if (c.nsteady > 0)
    for (int32_t q = 0; q < g->nnoe[p]; q++) {
      const int32_t e = pl[q];
      if (e != c.front && c.state[e] == ST_ELEM && c.sf[e]) steady_release(c, e);
    }
  return true;
}

// Adds the flops counted by the steps since the last call to the counter.
void flush_flops(elimctx &c) {
  if (c.flops) c.fsum.flush();
}

void eliminate(elimctx &c, int32_t p) {
  if (!c.cls) {
    // Only after a large element with long variable parts does the step
    // look for the variables of the last element.
    const bool fronts = c.lastpivot && c.lastpivot[1];
    if (fronts)
      eliminate_step<false, false, true>(c, p);
    else
      eliminate_step<false, false>(c, p);
    if (c.lastpivot) {
      // The new element (kept or dropped) is p's list and the front of L.
      // A step that looked for the last element's variables summed their
      // variable parts as its first pass left them; a compaction later in
      // the step drops only dead entries, of which they hold none. The total
      // only picks the next step's variant, whose orders are the same.
      const symord *g = c.g;
      const int32_t nl = g->iuse[p];
      int64_t varlen = fronts ? c.varlen : 0;
      if (nl >= frontmin && !fronts)
        for (int32_t k = 0; k < nl; k++) varlen += g->iuse[c.list[k]] - g->nnoe[c.list[k]];
      c.lastpivot[0] = p;
      c.lastpivot[1] = nl >= frontmin && varlen >= (int64_t)frontvarmin * nl;
    }
  } else if (c.lw && long_absorbed(c, p)) {
    if (c.sf && steady_begin(c, p)) {
      eliminate_step<true, true, false, true>(c, p);
    } else {
      eliminate_step<true, true>(c, p);
      // A chain may begin or go on with this element.
      if (c.sf) c.front = c.state[p] == ST_ELEM ? p : -1;
    }
  } else {
    if (c.sf) steady_end(c);
    eliminate_step<true, false>(c, p);
  }
}

// Checks that perm holds every node once.
void check_perm(sysenv *sys, int32_t n, const int32_t *perm, int32_t *mark) {
  for (int32_t k = 0; k < n; k++)
    if (perm[k] < 0 || perm[k] >= n) sysenv_fatalerror(sys, __FILE__, __LINE__, "p");
  for (int32_t k = 0; k < n; k++) mark[perm[k]] = 1;
  int32_t all = 1;
  for (int32_t k = 0; k < n; k++) {
    all &= mark[k];
    mark[k] = 0;
  }
  if (!all) sysenv_fatalerror(sys, __FILE__, __LINE__, "p error");
}

// Lists in pre, in the order found, the nodes that are dense compared with
// the rest: a node of current degree d among m remaining nodes of total
// degree D is dense when m d >= 40 ceil(log2 m) m + D; the buckets are swept
// from the highest degree down, and a dense node lowers the degrees of its
// neighbours. work: 3n + 1 ints. Returns the number of dense nodes.
int32_t dense_sweep(symord *g, int32_t *pre, int32_t *work) {
  const int32_t n = g->n;
  int32_t *head = work, *next = head + n + 1, *curdeg = next + n;
  // The sweep's first node has the largest degree: when even that one
  // stays, nothing changes m or D and every other node stays as well.
  int64_t D = 0;
  int32_t maxdeg = 0;
  for (int32_t i = 0; i < n; i++) {
    D += g->iuse[i];
    if (g->iuse[i] > maxdeg) maxdeg = g->iuse[i];
  }
  if (maxdeg == 0 || (int64_t)n * maxdeg < 40 * (int64_t)ivector_ceillog2(n) * n + D) return 0;
  D = 0;
  for (int32_t b = 0; b <= n; b++) head[b] = n;
  for (int32_t i = 0; i < n; i++) {
    curdeg[i] = g->iuse[i];
    D += curdeg[i];
    next[i] = head[curdeg[i]];
    head[curdeg[i]] = i;
  }
  int32_t m = n, npre = 0;
  int64_t lg = ivector_ceillog2(m);  // follows m
  for (int32_t b = n; b >= 1; b--) {
    int32_t i = head[b];
    head[b] = n;
    while (i != n) {
      int32_t nx = next[i];
      int64_t d = curdeg[i];
      // 64 bits: m d reaches 10^12 on large patterns.
      if ((int64_t)m * d < 40 * lg * m + D) {
        next[i] = head[curdeg[i]];
        head[curdeg[i]] = i;
      } else {
        D -= 2 * d;
        m--;
        lg = ivector_ceillog2(m);
        pre[npre++] = i;
        const int32_t *l = g->adj + g->ifir[i];
        for (int32_t q = 0; q < g->iuse[i]; q++) curdeg[l[q]]--;
      }
      i = nx;
    }
  }
  return npre;
}

// Takes the listed dense nodes out of the graph: their lists become empty
// and they leave every other list. isdense: n ints of work.
void remove_dense(symord *g, int32_t npre, const int32_t *pre, int32_t *isdense) {
  const int32_t n = g->n;
  for (int32_t i = 0; i < n; i++) isdense[i] = 0;
  for (int32_t k = 0; k < npre; k++) isdense[pre[k]] = 1;
  for (int32_t i = 0; i < n; i++) {
    if (isdense[i]) {
      g->iuse[i] = 0;
      continue;
    }
    int32_t *l = g->adj + g->ifir[i];
    int32_t at = 0;
    for (int32_t q = 0; q < g->iuse[i]; q++)
      if (!isdense[l[q]]) l[at++] = l[q];
    g->iuse[i] = at;
  }
}

// The degree statistics of the loaded graph, printed with the dense count.
struct degstats {
  int32_t mindeg, maxdeg;
};

degstats degree_stats(const symord *g) {
  degstats d{g->n, 0};
  for (int32_t i = 0; i < g->n; i++) {
    if (g->iuse[i] < d.mindeg) d.mindeg = g->iuse[i];
    if (g->iuse[i] > d.maxdeg) d.maxdeg = g->iuse[i];
  }
  return d;
}

void print_sweep(symord *g, degstats d, int32_t npre) {
  sysenv_debugprintf(g->sys, 1, g->printlevel, "%-12s: %-10d\n", "Min deg.", d.mindeg);
  sysenv_debugprintf(g->sys, 1, g->printlevel, "%-12s: %-10d\n", "Max deg.", d.maxdeg);
  sysenv_debugprintf(g->sys, 1, g->printlevel, "%-12s: %-10d\n", "Preordered", npre);
}

}  // namespace

int64_t minlocf_worksize(const symord *g) { return 18 * (int64_t)g->n; }
int64_t minlocf_worksizepriority(const symord *g) { return 22 * (int64_t)g->n; }
int64_t minlocf_worksizemax(const symord *g) {
  int64_t a = 18 * (int64_t)g->n, b = 23 * (int64_t)g->n;
  return a > b ? a : b;
}

// minlocf_compress; plain, when given, tells whether no node was merged and
// no list holds an entry twice (nor did the lists hold a dead node).
static void compress_graph(symord *g, int32_t *state, int32_t *dead, int32_t *wextra, int32_t *chain,
                           const int32_t *cls, int64_t worksize, int32_t *work, int64_t marksize, int32_t *mark,
                           bool *plain) {
  sysenv *sys = g->sys;
  const int32_t n = g->n;
  int32_t *adj = g->adj;
  sysenv_debugbegin(sys, "Preprocess", 1, g->printlevel);
  SYSENV_ASSERT(sys, worksize >= 2 * (int64_t)n && marksize >= 2 * (int64_t)n);
  sysenv_debugprintf(sys, 2, g->printlevel, "Initial number of nodes   : %-d\n", n);
  int32_t *low = work, *fill = work + n;
  // Entries of state 0 take no part in the grouping below: when there are
  // any, they are left out of the hashes too.
  int32_t before = 0;
  for (int32_t i = 0; i < n; i++) before += state[i] != ST_DEAD;
  const bool masked = before < n;
  // Keep the lower neighbours and the node itself behind them, and append
  // the node to the lists of its lower neighbours, whose own lower parts are
  // kept by then: the upper parts come out in increasing order.
  bool unsorted = false, repeats = false;
  for (int32_t u = 0; u < n; u++) {
    if (g->iuse[u] >= g->isze[u]) SYSENV_ASSERT(sys, g->iuse[u] < g->isze[u]);
    int32_t *l = adj + g->ifir[u];
    int32_t at = 0;
    for (int32_t q = 0; q < g->iuse[u]; q++)
      if (l[q] < u) l[at++] = l[q];
    low[u] = at;
    l[at] = u;
    g->iuse[u] = at + 1;
    for (int32_t q = 0, last = -1; q < at; q++) {
      int32_t v = l[q];
      unsorted |= v < last;
      repeats |= v == last;
      last = v;
      adj[g->ifir[v] + g->iuse[v]++] = u;
    }
  }
  // Rewrite the lower parts in increasing order from the upper parts. A
  // node's list is complete when the nodes before it are done: the lists are
  // the sorted closed neighbourhoods, hashed there. The rewrite lists the
  // same lower neighbours in increasing order, so that lower parts that are
  // all in order already (a loaded triangle in column order leaves them so)
  // stay as they are.
  //
  // Two live nodes with identical closed neighbourhoods list each other, so
  // only a node with a lower neighbour of equal hash, and that neighbour,
  // can belong to a group: they are flagged in mark, and the grouping looks
  // at them alone, in increasing order as before. The nodes left out form
  // no group, and groups do not depend on one another. Where some nodes are
  // dead (state 0) every node stays a candidate.
  if (unsorted)
    for (int32_t v = 0; v < n; v++) fill[v] = 0;
  uint32_t *hash = (uint32_t *)(mark + n);
  for (int32_t u = 0; u < n; u++) {
    const int32_t *l = adj + g->ifir[u];
    const int32_t len = g->iuse[u], lo = low[u];
    uint32_t h = 0;
    for (int32_t q = 0; q < len; q++)
      if (!masked || state[l[q]] != ST_DEAD) h = list_hash_step(h, l[q]);
    hash[u] = h;
    for (int32_t q = 0; q < lo; q++) {
      int32_t w = l[q];
      if (hash[w] == h) mark[w] = mark[u] = 1;
    }
    if (unsorted)
      for (int32_t q = lo + 1; q < len; q++) {
        int32_t v = l[q];
        adj[g->ifir[v] + fill[v]++] = u;
      }
  }
  // Nodes with identical closed neighbourhoods (of one class) become one supervariable.
  elimctx c{};
  c.g = g;
  c.state = state;
  c.dead = dead;
  c.wextra = wextra;
  c.chain = chain;
  int32_t *list = work, *next = work + n, nc = 0;
  for (int32_t i = 0; i < n; i++) {
    if (!masked && !mark[i]) continue;
    mark[i] = 0;
    hash[nc] = hash[i];  // by place among the candidates; nc <= i
    list[nc++] = i;
  }
  if (nc > 0) merge_identical(c, nc, list, hash, next, nc < n / 2 ? 2 * nc : n, mark, cls, false, nullptr);
  memset(mark + n, 0, sizeof(int32_t) * (size_t)n);
  int32_t after = 0;
  for (int32_t i = 0; i < n; i++) after += state[i] != ST_DEAD;
  sysenv_debugprintf(sys, 1, g->printlevel, "Compressed number of nodes: %-d\n", n - (before - after));
  sysenv_debugend(sys, "Preprocess", 1, g->printlevel, nullptr);
  // An upper part repeats an entry only where a lower part does, and the
  // lower parts in order were checked entry by entry.
  if (plain) *plain = !masked && !unsorted && !repeats && after == before;
}

void minlocf_compress(symord *g, int32_t *state, int32_t *dead, int32_t *wextra, int32_t *chain, const int32_t *cls,
                      int64_t worksize, int32_t *work, int64_t marksize, int32_t *mark) {
  compress_graph(g, state, dead, wextra, chain, cls, worksize, work, marksize, mark, nullptr);
}

void minlocf_eliminate(symord *g, int32_t mode, pqueue *q, int32_t *state, int32_t *dead, int32_t *wextra,
                       int32_t *chain, int32_t p, int32_t *nord, int32_t *perm, int64_t *nnzL, bigint *flops,
                       int32_t *stepwork, int32_t *mark) {
  const int32_t n = g->n;
  elimctx c{g, q, state, dead, wextra, chain, mark, stepwork, stepwork + n, stepwork + 2 * (int64_t)n,
            nullptr, nullptr, nullptr, perm, nord, nnzL, flops, nullptr};
  eliminate(c, p);
  flush_flops(c);
}

void minlocf_eliminatepriority(symord *g, int64_t *nnzL, bigint *flops, pqueue *q, int32_t *parent, int32_t *state,
                               int32_t *dead, int32_t *wextra, int32_t *chain, const int32_t *cls, int32_t p,
                               int32_t *nord, int32_t *perm, int32_t *stepwork, int32_t *mark) {
  const int32_t n = g->n;
  elimctx c{g, q, state, dead, wextra, chain, mark, stepwork, stepwork + n, stepwork + 2 * (int64_t)n,
            parent, cls, stepwork + 3 * (int64_t)n, perm, nord, nnzL, flops, nullptr};
  eliminate(c, p);
  flush_flops(c);
}

// The quotient-graph ordering after the dense-node preorder: set-up, node
// compression, initial scores and the main loop with its group step. base
// holds 18n ints (the first n are not used); the counters are optional.
static void order_core(symord *g, int32_t *perm, int32_t *base, int64_t *nnzL, bigint *flops) {
  sysenv *sys = g->sys;
  const int32_t n = g->n;
  double start = 0.0;
  sysenv_walltime(sys, &start);
  sysenv_debugbegin(sys, "Approximate min. local fill", 1, g->printlevel);
  const int64_t N = n;
  int32_t *wextra = base + N, *chain = base + 2 * N, *state = base + 3 * N, *dead = base + 4 * N;
  int32_t *qb = base + 5 * N, *mark = base + 10 * N, *step = base + 12 * N;

  sysenv_debugbegin(sys, "Setup", 1, g->printlevel);
  pqueue q;
  memset(qb + N, 0, sizeof(int32_t) * (size_t)N);  // in-queue flags
  pqueue_init(sys, n, n, qb, qb + N, qb + 2 * N, qb + 3 * N, qb + 4 * N, &q);
  memset(mark, 0, sizeof(int32_t) * 2 * (size_t)N);
  for (int32_t i = 0; i < n; i++) {
    wextra[i] = 0;
    chain[i] = n;
    state[i] = ST_VAR;
    dead[i] = 0;
  }
  sysenv_debugprintf(sys, 1, g->printlevel, "%-12s: %-10d\n", "Order type", g->otype);
  int64_t half = 0;  // only printed (above level 1)
  if (g->printlevel > 1)
    for (int32_t i = 0; i < n; i++) half += g->iuse[i];
  sysenv_debugprintf(sys, 1, g->printlevel, "%-12s: %-10d  %-12s: %-10lld\n", "n", n, "num(edges)/2",
                     (long long)(half / 2));
  sysenv_debugend(sys, "Setup", 1, g->printlevel, nullptr);

  bool plain = false;
  compress_graph(g, state, dead, wextra, chain, nullptr, 6 * N, step, 2 * N, mark, &plain);

  int32_t nord = 0;
  // The newcomer pairs of the main loop's steps work behind the step work;
  // the group step's eliminations use that area and go without.
  // The last member of every supervariable's chain lies in the idle second
  // half of mark: merges then need not walk the chains, which grow long
  // where the eliminated part of the graph turns dense.
  int32_t *tail = mark + N;
  for (int32_t u = 0; u < n; u++) {
    if (state[u] != ST_VAR) continue;
    int32_t end = u;
    while (chain[end] != n) end = chain[end];
    tail[u] = end;
  }
  elimctx c{g, &q, state, dead, wextra, chain, mark, step, step + N, step + 2 * N,
            nullptr, nullptr, step + 3 * N, perm, &nord, nnzL, flops, tail};
  c.merges = false;
  // The compression left every list sorted.
  c.dk = step + 3 * N;
  c.varweights = true;
  int32_t lastpivot[2] = {n, 0};
  c.lastpivot = lastpivot;
  for (int32_t u = 0; u < n; u++)
    if (state[u] == ST_VAR) {
      if (plain)
        initial_score_plain(c, u);
      else
        initial_score_sorted(c, u);
    }

  // While the group step runs, its candidates and links sit where the step
  // work usually lies, and its eliminations use the area behind them.
  elimctx cg = c;
  cg.grp = nullptr;
  cg.list = step + 3 * N;
  cg.elems = step + 4 * N;
  cg.dk = step + 5 * N;  // ovl stays: the variables' weights live on
  int32_t *cand = step, *gnext = step + N, *gpos = step + 3 * N;
  int32_t t = 0;
  while (nord < n) {
    int32_t u = n, s = 0;
    if (!pqueue_getmin(&q, &u, &s)) sysenv_fatalerror(sys, __FILE__, __LINE__, "No nodes available");
    if (state[u] != ST_VAR) {
      pqueue_remove(&q, u);
      continue;
    }
    if (s <= t) {
      eliminate(c, u);
      continue;
    }
    t = s;
    int64_t m = n - nord;
    if ((int64_t)s >= m * (m - 1) || s >= n) continue;
    // Untouched variables of this score with identical lists are
    // indistinguishable once one of them is eliminated: place them together.
    int32_t nc = 0, v = n;
    for (int32_t more = pqueue_firstinbucket(&q, s, &v); more; more = pqueue_next(&q, v, &v)) {
      if (state[v] != ST_VAR || g->nnoe[v] != 0 || mark[v]) continue;
      mark[v] = 1;
      cand[nc++] = v;
      int32_t *l = g->adj + g->ifir[v];
      int32_t at = 0;
      for (int32_t r = 0; r < g->iuse[v]; r++)
        if (state[l[r]] != ST_DEAD) {
          l[at++] = l[r];
          mark[l[r]] = 1;
        }
      g->iuse[v] = at;
    }
    for (int32_t k = 0; k < nc; k++) {
      const int32_t *l = g->adj + g->ifir[cand[k]];
      for (int32_t r = 0; r < g->iuse[cand[k]]; r++) mark[l[r]] = 0;
      mark[cand[k]] = 0;
    }
    if (nc < 2) continue;
    // Identical lists, which hold live entries only now, start with the
    // same entry: unless two candidates do, or two lists are empty, there
    // is no group to look for.
    int32_t nempty = 0;
    bool shared = false;
    for (int32_t k = 0; k < nc; k++) {
      if (g->iuse[cand[k]] == 0) {
        nempty++;
        continue;
      }
      const int32_t f = g->adj[g->ifir[cand[k]]];
      shared |= mark[f] != 0;
      mark[f] = 1;
    }
    for (int32_t k = 0; k < nc; k++)
      if (g->iuse[cand[k]] > 0) mark[g->adj[g->ifir[cand[k]]]] = 0;
    if (!shared && nempty < 2) continue;
    dupsub_classify(sys, n, n, g->ifir, g->iuse, g->adj, state, &nc, cand, gnext, n, gpos, n, mark);
    for (int32_t k = 0; k < nc; k++) {
      int32_t h = cand[k];
      if (gnext[h] == n) continue;
      lastpivot[0] = n;  // the members placed here leave lists unpruned
      for (v = h; gnext[v] != n; v = gnext[v]) {
        pqueue_remove(&q, v);
        // A placed member's column holds its neighbours and the rest of its chain.
        int64_t cc = wextra[v];
        if (nnzL) {
          const int32_t *l = g->adj + g->ifir[v];
          for (int32_t r = 0; r < g->iuse[v]; r++) cc += wextra[l[r]] + 1;
        }
        for (int32_t y = v; y != n; y = chain[y], cc--) {
          perm[nord++] = y;
          if (nnzL) {
            *nnzL += cc;
            bigint_addmulint32(flops, (int32_t)cc, (int32_t)(cc + 1));
          }
        }
        state[v] = ST_DEAD;
        dead[v] = 1;
      }
      eliminate(cg, v);
    }
  }
  flush_flops(c);
  flush_flops(cg);
  memset(tail, 0, sizeof(int32_t) * (size_t)N);
  check_perm(sys, n, perm, mark);
  sysenv_timediff(sys, &g->times[2], nullptr, &start);
  sysenv_debugend(sys, "Approximate min. local fill", 1, g->printlevel, &g->times[2]);
}

void minlocf_order(symord *g, int32_t *perm, int64_t offset, int64_t size, int32_t *work) {
  sysenv *sys = g->sys;
  const int32_t n = g->n;
  const degstats deg = g->printlevel > 1 ? degree_stats(g) : degstats{n, 0};  // only printed
  SYSENV_ASSERT(sys, offset + 4 * (int64_t)n + 1 <= size);
  int32_t *base = work + offset, *pre = base;
  int32_t npre = dense_sweep(g, pre, base + n);
  if (npre > 0) remove_dense(g, npre, pre, base + n);
  print_sweep(g, deg, npre);
  sysenv_checkspace(sys, __FILE__, __LINE__, (uint64_t)(offset + n + 17 * (int64_t)n), (uint64_t)size);
  order_core(g, perm, base, nullptr, nullptr);
  int32_t *mark = base + 10 * (int64_t)n;

  // The dense nodes were ordered as isolated nodes somewhere: they go last.
  if (npre > 0) {
    for (int32_t k = 0; k < npre; k++) mark[pre[k]] = 1;
    int32_t at = 0;
    for (int32_t k = 0; k < n; k++)
      if (!mark[perm[k]]) perm[at++] = perm[k];
    SYSENV_ASSERT(sys, at + npre == n);
    for (int32_t k = 0; k < npre; k++) {
      mark[pre[k]] = 0;
      perm[at + k] = pre[k];
    }
  }
  g->npre = npre;
}

void minlocf_orderstats(symord *g, int32_t *perm, int64_t *nnzL, bigint *flops, int64_t size, int32_t *work) {
  *nnzL = 0;
  bigint_zero(flops);
  sysenv_checkspace(g->sys, __FILE__, __LINE__, (uint64_t)(18 * (int64_t)g->n), (uint64_t)size);
  order_core(g, perm, work, nnzL, flops);
}

void minlocf_orderpreordered(symord *g, int32_t *perm, int64_t *nnzL, bigint *flops, int64_t size, int32_t *work) {
  const int32_t n = g->n;
  *nnzL = 0;
  bigint_zero(flops);
  sysenv_checkspace(g->sys, __FILE__, __LINE__, (uint64_t)(4 * (int64_t)n + 1), (uint64_t)size);
  degstats deg = degree_stats(g);
  // The dense nodes stay in the graph and go into the later class 1.
  int32_t *cls = work, *pre = work + n;
  int32_t npre = dense_sweep(g, cls, work + n);
  for (int32_t k = 0; k < npre; k++) pre[k] = cls[k];
  for (int32_t i = 0; i < n; i++) cls[i] = 0;
  for (int32_t k = 0; k < npre; k++) cls[pre[k]] = 1;
  print_sweep(g, deg, npre);
  if (npre > 0)
    minlocf_orderpriority(g, cls, perm, nnzL, flops, n, size, work);
  else
    minlocf_orderstats(g, perm, nnzL, flops, size - n, work + n);
}

void minlocf_orderpriority(symord *g, const int32_t *cls, int32_t *perm, int64_t *nnzL, bigint *flops,
                           int64_t offset, int64_t size, int32_t *work) {
  sysenv *sys = g->sys;
  const int32_t n = g->n;
  const int64_t N = n;
  sysenv_debugbegin(sys, "Priority based ordering", 1, g->printlevel);
  double start = 0.0, total = 0.0;
  sysenv_walltime(sys, &start);
  *nnzL = 0;
  bigint_zero(flops);
  if (n > 0) SYSENV_ASSERT(sys, offset + 22 * N <= size);
  int32_t *base = work + offset;
  int32_t *first = base, *cnext = base + N, *wextra = base + 2 * N, *chain = base + 3 * N, *parent = base + 4 * N,
          *state = base + 5 * N, *dead = base + 6 * N, *qb = base + 7 * N, *mark = base + 12 * N,
          *step = base + 14 * N;
  pqueue q;
  if (n > 0) {
    memset(qb + N, 0, sizeof(int32_t) * (size_t)N);
    memset(mark, 0, sizeof(int32_t) * 2 * (size_t)N);
  }
  pqueue_init(sys, n, n, qb, qb + N, qb + 2 * N, qb + 3 * N, qb + 4 * N, &q);
  for (int32_t i = 0; i < n; i++) {
    wextra[i] = 0;
    chain[i] = n;
    parent[i] = n;
    dead[i] = 0;
    first[i] = n;
  }
  for (int32_t i = n - 1; i >= 0; i--) {
    SYSENV_ASSERT(sys, cls[i] >= 0 && cls[i] < n);
    state[i] = ST_LATER;
    cnext[i] = first[cls[i]];
    first[cls[i]] = i;
  }
  minlocf_compress(g, state, dead, wextra, chain, cls, 2 * N, step + 3 * N, 2 * N, mark);

  int32_t nord = 0;
  elimctx c{g, &q, state, dead, wextra, chain, mark, step, step + N, step + 2 * N,
            parent, cls, step + 3 * N, perm, &nord, nnzL, flops, nullptr};
  c.oneclass = true;
  c.act = step + 6 * N;  // idle during eliminations: the activation's work ends there
  c.lw = step + 7 * N;
  // The steady nodes' flags go to the second half of mark, idle during the
  // steps and left zero for the activations; the counts of elements to
  // their entries of the class lists, which are read no more once a node is
  // eliminated. Weights that need the flag's bit go without, and so does
  // the last class with nodes, which has no later-class nodes to track.
  const bool tracking = n < (1 << 30);
  c.ccount = cnext;
  int32_t later = 0;
  for (int32_t u = 0; u < n; u++) later += state[u] == ST_LATER;
  int32_t *reps = step, *vars = step + N;
  for (int32_t cv = 0; cv < n; cv++) {
    if (first[cv] == n) continue;
    for (int32_t u = first[cv]; u != n; u = cnext[u])
      if (state[u] == ST_LATER) {
        state[u] = ST_VAR;
        later--;
      }
    c.sf = tracking && later > 0 ? mark + N : nullptr;
    // Rebuild the lists of the new class: dead and element entries give way
    // to the live element that took them over, listed once in front.
    for (int32_t u = first[cv]; u != n; u = cnext[u]) {
      if (state[u] != ST_VAR) continue;
      int32_t *l = g->adj + g->ifir[u];
      int32_t nr = 0, nv = 0;
      // vars holds n entries, which a list of at most n cannot overflow.
      const bool fits = g->iuse[u] <= n;
      for (int32_t r = 0; r < g->iuse[u]; r++) {
        int32_t e = l[r];
        if (state[e] == ST_VAR || state[e] == ST_LATER) {
          if (!fits) SYSENV_ASSERT(sys, nv < n);
          vars[nv++] = e;
          continue;
        }
        int32_t root = e;
        while (parent[root] != n) root = parent[root];
        while (e != root) {
          int32_t up = parent[e];
          parent[e] = root;
          e = up;
        }
        if (state[root] == ST_ELEM && !mark[root]) {
          mark[root] = 1;
          reps[nr++] = root;
        }
      }
      SYSENV_ASSERT(sys, nr + nv <= g->isze[u]);
      for (int32_t r = 0; r < nr; r++) mark[reps[r]] = 0;
      memcpy(l, reps, sizeof(int32_t) * (size_t)nr);
      memcpy(l + nr, vars, sizeof(int32_t) * (size_t)nv);
      g->nnoe[u] = nr;
      g->iuse[u] = nr + nv;
    }
    int32_t cnt = 0;
    for (int32_t u = first[cv]; u != n; u = cnext[u]) cnt += state[u] == ST_VAR;
    activation_scores(c, first[cv], cnext, step + N);
    for (int32_t k = 0; k < cnt; k++) {
      int32_t v = n, s = 0;
      if (!pqueue_getmin(&q, &v, &s)) break;
      if (state[v] == ST_DEAD)
        pqueue_remove(&q, v);
      else
        eliminate(c, v);
    }
    // The next class reads the lists of its nodes.
    if (c.sf) steady_end(c);
  }
  flush_flops(c);
  SYSENV_ASSERT(sys, nord == n);
  sysenv_timeaccum(sys, &total, nullptr, &start);
  sysenv_debugend(sys, "Priority based ordering", 1, g->printlevel, &total);
}
