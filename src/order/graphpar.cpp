// Multilevel nested dissection: records and reports, separator growing and
// refinement, multilevel bisection, recursive dissection and the ordering entry.
#include "order/graphpar.h"

#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cpub/bigint.h"
#include "cpub/bitvec.h"
#include "cpub/md5.h"
#include "cpub/parallel.h"
#include "cpub/rvecsort.h"
#include "cpub/sysenv.h"
#include "math/randomgen.h"
#include "misc/dupsub.h"
#include "order/minlocf.h"
#include "order/symord.h"

// ---------------------------------------------------------------------------
// Shared statistics: parallel branches update them atomically.

namespace {

void stat_addtime(double *field, double delta) { std::atomic_ref<double>(*field).fetch_add(delta); }

// Adds the wall-clock time since start to the timer.
void stat_since(sysenv *sys, double *field, double start) {
  stat_addtime(field, sysenv_walltime(sys, nullptr) - start);
}

void stat_add64(int64_t *field, int64_t delta) { std::atomic_ref<int64_t>(*field).fetch_add(delta); }

void stat_max32(int32_t *field, int32_t value) {
  std::atomic_ref<int32_t> a(*field);
  int32_t cur = a.load();
  while (cur < value && !a.compare_exchange_weak(cur, value)) {
  }
}

// A nonzero result of a parallel branch; the first one stays.
void setresult(int32_t *result, int32_t value) {
  int32_t expected = 0;
  std::atomic_ref<int32_t>(*result).compare_exchange_strong(expected, value);
}

inline double now(sysenv *sys) { return sysenv_walltime(sys, nullptr); }

inline int32_t absdiff(int32_t a, int32_t b) { return a > b ? a - b : b - a; }

inline void lockset(int32_t *lock, int64_t i) { lock[i >> 2] |= 1 << (i & 3); }

// A draw reduced modulo k >= 1 on the unsigned value.
// Every k here is a node count or a degree, so the remainder is taken in 32
// bits (the same value, and a much shorter division than in 64 bits).
inline int32_t drawmod(randomgen *gen, int32_t k) { return (int32_t)(randomgen_next(gen) % (uint32_t)k); }

// p[0..n) = a random permutation drawn from the generator.
void randperm(randomgen *gen, int32_t n, int32_t *p) {
  for (int32_t j = 0; j < n; j++) {
    int32_t r = drawmod(gen, j + 1);
    p[j] = p[r];
    p[r] = j;
  }
}

int64_t totalweight(const graph *g) {
  int64_t w = 0;
  for (int32_t v = 0; v < g->numnodes; v++) w += g->nodeweight[v];
  return w;
}

void labelsizes(const graph *g, const int32_t *labels, int32_t *sizes) {
  sizes[0] = sizes[1] = sizes[2] = 0;
  for (int32_t v = 0; v < g->numnodes; v++) sizes[labels[v]] += g->nodeweight[v];
}

inline double pct(double t, double base) { return 100.0 * t / base; }

// The separator operations count into a record of their own call, folded
// into the shared statistics once at the end: parallel trials then do not
// contend for the shared counters on every move.
void foldstat(graphparstat *stat, const graphparstat *mine) {
  stat_add64(&stat->klmoved, mine->klmoved);
  stat_add64(&stat->klbadmoved, mine->klbadmoved);
  stat_add64(&stat->kliters, mine->kliters);
  stat_addtime(&stat->buckettime, mine->buckettime);
}

}  // namespace

// ---------------------------------------------------------------------------
// Options, statistics and reports.

void graphpar_optinit(graphparopt *opt) {
  opt->msglevel = 0;
  opt->msgflags = 11;
  opt->parallel = 0;
  opt->maxdepth = 2147483647;
  opt->minpart = 100;
  opt->minreduce = 0.1;
  opt->innertrials = 5;
  opt->growtrials = 10;
  opt->klpasses = 10;
  opt->klbadmoves = 100;
  opt->imbalance = 0.2;
  opt->compress = 1;
  opt->givenorder = 0;
  opt->leafsize = 200;
  opt->mdratio = 1.5;
  opt->maxtrials = 0;
}

void graphpar_statinit(sysenv *sys, graphparstat *stat) {
  (void)sys;
  double *timers[] = {&stat->tottime,    &stat->septime,  &stat->mdtime,     &stat->cmdtime,    &stat->floptime,
                      &stat->comptime,   &stat->coarsetime, &stat->steptime, &stat->matchtime,  &stat->uncoarsetime,
                      &stat->growtime,   &stat->kltime,   &stat->buckettime, &stat->gaintime,   &stat->movetime,
                      &stat->rebaltime,  &stat->mltime,   &stat->trimtime};
  for (double *t : timers) sysenv_timezero(t);
  stat->topsep[0] = stat->topsep[1] = stat->topsep[2] = 0;
  stat->numcomp = stat->maxcomp = stat->depth = stat->nodes = stat->compnodes = 0;
  stat->klmoved = stat->klbadmoved = stat->kliters = 0;
  stat->ordnnzl = 0;
  bigint_zero(&stat->ordflops);
  stat->stopfunc = nullptr;
  stat->stophandle = nullptr;
}

void graphpar_printsummary(sysenv *sys, const graphparstat *stat) {
  sysenv_printf(sys, "Compressed size: %d/%d\n", stat->compnodes, stat->nodes);
  if (stat->topsep[2] < 0) {
    sysenv_printf(sys, "Graph is not connected. numcomp: %6d, max compsz: %d\n", stat->numcomp, stat->maxcomp);
  } else {
    sysenv_printf(sys, "Top-level separator : (%10d, %10d, %10d)\n", stat->topsep[0], stat->topsep[1],
                  stat->topsep[2]);
    sysenv_printf(sys, "  Graph-split: %6d components,  max compsize: %d\n", stat->numcomp, stat->maxcomp);
    sysenv_printf(sys, "  Time : %1.2e  (%4.1f%%)\n", stat->septime, pct(stat->septime, stat->tottime));
  }
  sysenv_printf(sys, "Recursion depth: %d\n", stat->depth);
}

void graphpar_printtiming(sysenv *sys, const graphparstat *stat) {
  const graphparstat *s = stat;
  sysenv_printf(sys, "Timing summary:\n");
  sysenv_printf(sys, "  Total ordering time                 : %1.2e\n", s->tottime);
  sysenv_printf(sys, "  Graph compression                   : %1.2e  (%4.1f%%)\n", s->comptime,
                pct(s->comptime, s->tottime));
  sysenv_printf(sys, "  Multilevel partitioning             : %1.2e  (%4.1f%%)\n", s->mltime,
                pct(s->mltime, s->tottime));
  sysenv_printf(sys, "    Coarsening                        : %1.2e    (%4.1f%%)\n", s->coarsetime,
                pct(s->coarsetime, s->mltime));
  sysenv_printf(sys, "      Coarsening step                 : %1.2e      (%4.1f%%)\n", s->steptime,
                pct(s->steptime, s->coarsetime));
  sysenv_printf(sys, "      Heavy-edge matching             : %1.2e      (%4.1f%%)\n", s->matchtime,
                pct(s->matchtime, s->coarsetime));
  sysenv_printf(sys, "    Uncoarsening                      : %1.2e    (%4.1f%%)\n", s->uncoarsetime,
                pct(s->uncoarsetime, s->mltime));
  sysenv_printf(sys, "    Greedy graph-growing partitioning : %1.2e    (%4.1f%%)\n", s->growtime,
                pct(s->growtime, s->mltime));
  sysenv_printf(sys, "    Kernighan-Lin refinement          : %1.2e    (%4.1f%%)\n", s->kltime,
                pct(s->kltime, s->mltime));
  sysenv_printf(sys, "    Rebalancing                       : %1.2e    (%4.1f%%)\n", s->rebaltime,
                pct(s->rebaltime, s->mltime));
  sysenv_printf(sys, "    Triming separator                 : %1.2e    (%4.1f%%)\n", s->trimtime,
                pct(s->trimtime, s->mltime));
  sysenv_printf(sys, "  Constrained minimum-degree ordering : %1.2e  (%4.1f%%)\n", s->cmdtime,
                pct(s->cmdtime, s->tottime));
  sysenv_printf(sys, "  Minimum-degree ordering             : %1.2e  (%4.1f%%)\n", s->mdtime,
                pct(s->mdtime, s->tottime));
  sysenv_printf(sys, "  Factor flop-count calculation       : %1.2e  (%4.1f%%)\n", s->floptime,
                pct(s->floptime, s->tottime));
  double acc = s->comptime + s->mltime + s->cmdtime + s->mdtime + s->floptime;
  sysenv_printf(sys, "  Time accounted for                  : %1.2e  (%4.1f%%)\n", acc, pct(acc, s->tottime));
  if (s->kliters > 0) {
    // The counters are 64-bit and printed as such.
    sysenv_printf(sys, "KL nodes moved:     %1.2e   (%" PRId64 " / iteration)\n", (double)s->klmoved,
                  s->klmoved / s->kliters);
    sysenv_printf(sys, "KL bad nodes moved: %1.2e   (%" PRId64 " / iteration)\n", (double)s->klbadmoved,
                  s->klbadmoved / s->kliters);
  }
}

// ---------------------------------------------------------------------------
// Gain buckets. A gain x is bucketed by q = x|x|: the logarithm of its square,
// so a bucket holds gains within a factor of about 1.4 of each other.

namespace {

constexpr int32_t gainbucketof(int32_t m, int32_t gain) {
  int64_t q = (int64_t)gain * (gain < 0 ? -(int64_t)gain : (int64_t)gain);
  int32_t half = m / 2;
  if (q >= 0) {
    int32_t lg = q > 0 ? 63 - __builtin_clzll((uint64_t)q) : 0;
    return (half - 1) - (lg < half - 1 ? lg : half - 1);
  }
  int32_t lg = 63 - __builtin_clzll((uint64_t)(-q));
  return half + (lg < half - 1 ? lg : half - 1);
}

// Every gain bucket record has this many buckets per side.
constexpr int32_t kBucketsPerSide = 128;

// The buckets of the gains near zero, looked up: the moves place gains all
// the time, and the computation branches on the sign, which is
// unpredictable.
constexpr int32_t kTableHalf = 2048;
struct buckettable {
  uint8_t idx[2 * kTableHalf];
  constexpr buckettable() : idx() {
    for (int32_t g = -kTableHalf; g < kTableHalf; g++)
      idx[g + kTableHalf] = (uint8_t)gainbucketof(kBucketsPerSide, g);
  }
};
constexpr buckettable kBuckets;

// Bucket index of a gain in a record's buckets (kBucketsPerSide per side).
inline int32_t bucketindex(int32_t gain) {
  uint32_t k = (uint32_t)gain + (uint32_t)kTableHalf;
  return k < 2 * (uint32_t)kTableHalf ? kBuckets.idx[k] : gainbucketof(kBucketsPerSide, gain);
}

}  // namespace

int32_t graphpar_gainbucket(int32_t m, int32_t gain) { return gainbucketof(m, gain); }

gainbuckets *graphpar_bucketscreate(sysenv *sys, graphparstat *stat, int32_t n) {
  double t0 = now(sys);
  gainbuckets *b = SYSENV_CALLOC(sys, gainbuckets, 1);
  if (!b) return nullptr;
  b->n = n;
  b->m = kBucketsPerSide;
  int64_t n2 = 2 * (int64_t)(n > 0 ? n : 1);
  // Gains and list nodes are written when a node enters a bucket (its id
  // then too): only inlist must start cleared. A refinement of a large level
  // touches few of them, so nothing is written for the others.
  // The last placings share the gains' block.
  b->gain = SYSENV_ALLOC(sys, int32_t, 2 * n2);
  b->last = b->gain ? b->gain + n2 : nullptr;
  b->heads = SYSENV_ALLOC(sys, linklist, 2 * b->m);
  b->nodes = SYSENV_ALLOC(sys, linknode, n2);
  b->inlist = SYSENV_CALLOC(sys, linknode *, n2);
  b->where = SYSENV_ALLOC(sys, uint8_t, n2);
  b->held = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
  b->nbrs = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
  b->packed = SYSENV_ALLOC(sys, uint64_t, n > 0 ? n : 1);
  b->locked = SYSENV_CALLOC(sys, uint8_t, n2);
  if (!b->gain || !b->heads || !b->nodes || !b->inlist || !b->where || !b->held || !b->nbrs || !b->packed ||
      !b->locked) {
    graphpar_bucketsfree(sys, &b);
    return nullptr;
  }
  b->top[0] = b->top[1] = 2147483647;
  for (int32_t i = 0; i < 2 * b->m; i++) parreorder_listinit(&b->heads[i]);
  stat_since(sys, &stat->buckettime, t0);
  return b;
}

// Only the nodes still in a list have an inlist entry set: clearing them
// through the lists costs their number, not n.
void graphpar_bucketsreset(graphparstat *stat, gainbuckets *b) {
  double t0 = now(nullptr);
  b->top[0] = b->top[1] = 2147483647;
  for (int32_t i = 0; i < 2 * b->m; i++) {
    for (linknode *nd = b->heads[i].head; nd; nd = nd->next) b->inlist[nd - b->nodes] = nullptr;
    parreorder_listinit(&b->heads[i]);
  }
  stat_since(nullptr, &stat->buckettime, t0);
}

void graphpar_bucketsfree(sysenv *sys, gainbuckets **pb) {
  gainbuckets *b = *pb;
  if (!b) return;
  SYSENV_FREE(sys, b->gain);
  SYSENV_FREE(sys, b->heads);
  SYSENV_FREE(sys, b->nodes);
  SYSENV_FREE(sys, b->inlist);
  SYSENV_FREE(sys, b->where);
  SYSENV_FREE(sys, b->held);
  SYSENV_FREE(sys, b->nbrs);
  SYSENV_FREE(sys, b->packed);
  SYSENV_FREE(sys, b->locked);
  SYSENV_FREE(sys, b);
  *pb = nullptr;
}

namespace {

// The buckets' lists are changed through their heads and links alone: their
// counts stay at zero, since nothing reads them, and a change then writes
// the head's cache line once instead of also reading and writing the count,
// which chains the many changes to one bucket that a move makes.
// The bucket operations run on every gain change of the refinement: they are
// kept inline.
[[gnu::always_inline]] inline void bucket_remove(gainbuckets *b, int64_t vs) {
  linknode *nd = b->inlist[vs];
  if (!nd) return;
  int32_t s = (int32_t)(vs & 1);
  parreorder_listunlink(&b->heads[2 * b->where[vs] + s], nd);
  b->inlist[vs] = nullptr;
}

[[gnu::always_inline]] inline void bucket_insert(gainbuckets *b, int64_t vs) {
  int32_t s = (int32_t)(vs & 1);
  int32_t idx = bucketindex(b->gain[vs]);
  b->nodes[vs].id = (int32_t)(vs >> 1);
  b->where[vs] = (uint8_t)idx;
  parreorder_listlinkfront(&b->heads[2 * idx + s], &b->nodes[vs]);
  b->inlist[vs] = &b->nodes[vs];
  if (idx < b->top[s]) b->top[s] = idx;
}

// Next nonempty bucket of side s after the top one (m when none).
void bucket_advance(gainbuckets *b, int32_t s) {
  int32_t i = b->top[s] + 1;
  while (i < b->m && !b->heads[2 * i + s].head) i++;
  b->top[s] = i < b->m ? i : b->m;
}

}  // namespace

// ---------------------------------------------------------------------------
// Separator moves.

namespace {

// A node's weight as one half of a 64-bit word: the low half in part 0, the
// high half in part 1, none in the separator. The sum over a list then gives
// the neighbour weight of both parts at once (neither half carries: a part
// weighs at most the graph's int32 total), and a zero word marks a separator
// node. The buckets keep these words for every node beside the labels.
inline uint64_t packweight(int32_t label, int32_t w) {
  return ((uint64_t)(uint32_t)w << (32 * (label & 1))) & (0 - (uint64_t)(label < 2));
}

inline int32_t lowhalf(uint64_t p) { return (int32_t)(uint32_t)p; }
inline int32_t highhalf(uint64_t p) { return (int32_t)(p >> 32); }

// The packed weights of the given nodes (all when list is NULL) from the labels.
void mirrorlabels(const graph *g, gainbuckets *b, const int32_t *labels, int32_t count, const int32_t *list) {
  for (int32_t k = 0; k < count; k++) {
    int32_t v = list ? list[k] : k;
    b->packed[v] = packweight(labels[v], g->nodeweight[v]);
  }
}

// The neighbour weights of v in part 0 (low half) and part 1 (high half).
[[gnu::always_inline]] inline uint64_t partweights(const graph *g, const uint64_t *pk, int32_t v) {
  const int32_t *a = g->adj + g->adjstart[v];
  // Four sums: the loads of one step do not wait for the previous add.
  uint64_t p = 0, p1 = 0, p2 = 0, p3 = 0;
  int32_t deg = g->adjsize[v], e = 0;
  for (; e + 4 <= deg; e += 4) {
    p += pk[a[e]];
    p1 += pk[a[e + 1]];
    p2 += pk[a[e + 2]];
    p3 += pk[a[e + 3]];
  }
  for (; e < deg; e++) p += pk[a[e]];
  return p + p1 + p2 + p3;
}

// Gains of v for sides lo..hi from one sweep over its list.
[[gnu::always_inline]] inline void setgains(const graph *g, gainbuckets *b, int32_t v, int32_t lo, int32_t hi) {
  uint64_t p = partweights(g, b->packed, v);
  for (int32_t s = lo; s <= hi; s++) {
    int64_t vs = 2 * (int64_t)v + s;
    bucket_remove(b, vs);
    b->gain[vs] = g->nodeweight[v] - (s == 0 ? highhalf(p) : lowhalf(p));
    bucket_insert(b, vs);
  }
}

}  // namespace

// The public entries take the labels as the truth: they refresh the packed
// weights they read first.
void graphpar_setgain(const graph *g, graphparstat *stat, gainbuckets *b, const int32_t *labels, int32_t v,
                      int32_t side) {
  (void)stat;
  if (side > 1) return;
  mirrorlabels(g, b, labels, g->adjsize[v], g->adj + g->adjstart[v]);
  if (side < 0)
    setgains(g, b, v, 0, 1);
  else
    setgains(g, b, v, side, side);
}

namespace {

// The move of graphpar_move; with a log it appends (node, old label, new
// label) for v and for every node it pulls into the separator, in list order
// (the caller makes room for 3 (1 + deg v) entries). The arrays are read into
// locals once, and the sizes and side s's top are kept in registers: every
// store into the int32 arrays could otherwise alias them and force reloads.
// Only side s receives entries during a move, so only its top can change.
template <bool LOG>
[[gnu::always_inline]] inline void movenode(const graph *g, graphparstat *stat, gainbuckets *b, int32_t *labels,
                                            int32_t v, int32_t s, int32_t *sizes, int32_t *log,
                                            int64_t *loglen) {
  const int32_t *const adj = g->adj;
  const int64_t *const adjstart = g->adjstart;
  const int32_t *const adjsize = g->adjsize;
  const int32_t *const w = g->nodeweight;
  int32_t *const gain = b->gain;
  linklist *const heads = b->heads;
  linknode *const nodes = b->nodes;
  linknode **const inlist = b->inlist;
  uint8_t *const where = b->where;
  int32_t *const held = b->held;
  uint64_t *const pk = b->packed;
  uint8_t *const lock = b->locked;
  const int32_t t = 1 - s;
  int32_t top = b->top[s];
  int32_t w0 = sizes[0], w1 = sizes[1], w2 = sizes[2];
  int32_t &ws = s == 0 ? w0 : w1, &wt = s == 0 ? w1 : w0;
  int64_t len = LOG ? *loglen : 0;
  auto out = [&](int64_t xs) {
    linknode *nd = inlist[xs];
    if (!nd) return;
    parreorder_listunlink(&heads[2 * where[xs] + (xs & 1)], nd);
    inlist[xs] = nullptr;
  };
  // Entries of side s only.
  auto in = [&](int64_t xs) {
    int32_t idx = bucketindex(gain[xs]);
    linknode *nd = &nodes[xs];
    nd->id = (int32_t)(xs >> 1);
    where[xs] = (uint8_t)idx;
    parreorder_listlinkfront(&heads[2 * idx + s], nd);
    inlist[xs] = nd;
    if (idx < top) top = idx;
  };
  if (LOG) {
    log[len++] = v;
    log[len++] = 2;
    log[len++] = s;
  }
  stat->klmoved++;
  out(2 * (int64_t)v + s);
  out(2 * (int64_t)v + t);
  labels[v] = s;
  pk[v] = packweight(s, w[v]);
  lock[2 * (int64_t)v] = 1;
  lock[2 * (int64_t)v + s] = 1;
  w2 -= w[v];
  ws += w[v];
  // v's neighbours by their labels, gathered without branches: the nodes of
  // part 1 - s (pulled into the separator) from the front of nbrs, the
  // separator nodes from its back. Only a pulled node changes its label
  // during the move, so the labels seen here are those of the visits. The
  // separator neighbours' side 1 - s entries are handled first: they touch
  // only side 1 - s, and the pulled nodes only side s, so the bucket lists
  // end as with the visits in list order.
  int32_t *const nbrs = b->nbrs;
  const int32_t *a = adj + adjstart[v];
  // The two positions step by the neighbour's label (0, 1 or 2), looked up:
  // an add from memory instead of a compare, a set and an add each.
  const int32_t pullstep[3] = {t == 0, t == 1, 0};
  constexpr int32_t sepstep[3] = {0, 0, 1};
  // (The positions are 64-bit: no sign extension per entry.)
  int64_t np = 0, ns = b->n - 1;
  for (int32_t e = 0, dv = adjsize[v]; e < dv; e++) {
    int32_t u = a[e];
    int32_t lu = labels[u];
    nbrs[np] = u;
    np += pullstep[lu];
    nbrs[ns] = u;
    ns -= sepstep[lu];
  }
  for (int64_t k = b->n - 1; k > ns; k--) {
    int64_t ut = 2 * (int64_t)nbrs[k] + t;
    lock[ut] = 1;
    out(ut);
  }
  // Every gain change takes the entry out of its bucket and puts it at the
  // front of its new one. An entry changed again within the move leaves
  // the bucket it was put in before anything else enters or leaves that
  // bucket's front, and taking an entry out of a list commutes with putting
  // others at its front, so only its last placing decides the lists: the
  // entries are gathered in held in the order of their placings (a pulled
  // node, then its separator neighbours, for each pulled node), last[e]
  // keeps the position of e's last placing, and they are taken out and put
  // into their buckets when the gathering ends (or held is full), each at
  // that position. Each placing still lowers side s's top as its own would.
  int32_t *const last = b->last;
  const int32_t room = b->n;
  int32_t nh = 0;
  auto place = [&]() {
    for (int32_t q = 0; q < nh; q++) {
      int64_t xs = 2 * (int64_t)held[q] + s;
      if (last[xs] == q) {
        out(xs);
        in(xs);
      }
    }
    nh = 0;
  };
  for (int64_t k = 0; k < np; k++) {
    // u is pulled into the separator.
    int32_t u = nbrs[k];
    if (LOG) {
      log[len++] = u;
      log[len++] = t;
      log[len++] = 2;
    }
    labels[u] = 2;
    pk[u] = 0;
    const int32_t wu = w[u];
    wt -= wu;
    w2 += wu;
    lock[2 * (int64_t)u + t] = 1;
    if (nh + 1 + adjsize[u] > room) place();
    // One sweep over u's list gives u's new gain for side s and gathers its
    // separator neighbours; those not locked for side s get their gain
    // raised by w(u), to be placed after u, in list order, as if u's gain
    // had been set first. The lock flag is read for
    // every neighbour, so that one pass keeps the separator neighbours that
    // are free for side s: a zero word (a separator node) with a zero flag,
    // one test on the two or-ed.
    const int32_t *ua = adj + adjstart[u];
    const uint8_t *locks = lock + s;
    uint64_t p = 0;
    int32_t *const mine = held + nh + 1;
    int64_t nheld = 0;
    for (int32_t f = 0, du = adjsize[u]; f < du; f++) {
      int32_t x = ua[f];
      uint64_t q = pk[x];
      p += q;
      mine[nheld] = x;
      nheld += (q | locks[2 * (int64_t)x]) == 0;
    }
    int32_t gu = wu - (t == 0 ? lowhalf(p) : highhalf(p));
    int64_t us = 2 * (int64_t)u + s;
    gain[us] = gu;
    held[nh] = u;
    last[us] = nh;
    int32_t low = bucketindex(gu);
    for (int32_t q = 0; q < (int32_t)nheld; q++) {
      int64_t xs = 2 * (int64_t)mine[q] + s;
      gain[xs] += wu;
      last[xs] = nh + 1 + q;
      int32_t idx = bucketindex(gain[xs]);
      low = idx < low ? idx : low;
    }
    if (low < top) top = low;
    nh += 1 + (int32_t)nheld;
  }
  place();
  b->top[s] = top;
  sizes[0] = w0;
  sizes[1] = w1;
  sizes[2] = w2;
  if (LOG) *loglen = len;
}

}  // namespace

void graphpar_move(const graph *g, graphparstat *stat, gainbuckets *b, int32_t *labels, int32_t v, int32_t s,
                   int32_t *sizes, int32_t *lock) {
  // The caller's flags are a bit vector; the buckets keep one byte per flag.
  int64_t n2 = 2 * (int64_t)g->numnodes;
  for (int64_t i = 0; i < n2; i++) b->locked[i] = (uint8_t)bitvec_test(lock, i);
  mirrorlabels(g, b, labels, g->numnodes, nullptr);
  movenode<false>(g, stat, b, labels, v, s, sizes, nullptr, nullptr);
  for (int64_t i = 0; i < n2; i++)
    if (b->locked[i]) lockset(lock, i);
}

namespace {

// The arrays of the three separator operations, made once for the largest
// graph of a bisection and used on every level of it: made and freed per
// call, they made the allocator return memory to the system and fault it
// back in on every level. Every operation starts by resetting what it reads
// (the buckets, the lock flags and the packed weights of its graph).
struct sepwork {
  gainbuckets *b;
  int32_t *p;      // random permutations
  int32_t *lab;    // the growing attempt's labels; the refinement's labels of the nodes its kept moves changed
  int32_t *sg;     // the refinement's gains of the separator nodes at the start of its pass (2v + s)
  int32_t *log;    // the refinement's move log
  int64_t logroom;
};

void sepwork_free(sysenv *sys, sepwork **pw) {
  sepwork *w = *pw;
  if (!w) return;
  graphpar_bucketsfree(sys, &w->b);
  SYSENV_FREE(sys, w->p);
  SYSENV_FREE(sys, w->lab);
  SYSENV_FREE(sys, w->log);
  SYSENV_FREE(sys, w);
  *pw = nullptr;
}

// Room for graphs of up to n nodes; NULL when out of memory.
sepwork *sepwork_create(sysenv *sys, graphparstat *stat, int32_t n) {
  sepwork *w = SYSENV_CALLOC(sys, sepwork, 1);
  if (!w) return nullptr;
  int64_t n1 = n > 0 ? n : 1;
  w->logroom = 3 * n1;
  w->p = SYSENV_ALLOC(sys, int32_t, n1);
  // The start gains share the labels' block.
  w->lab = SYSENV_ALLOC(sys, int32_t, 3 * n1);
  w->sg = w->lab ? w->lab + n1 : nullptr;
  w->log = SYSENV_ALLOC(sys, int32_t, w->logroom);
  if (w->p && w->lab && w->sg && w->log) {
    graphparstat mine = {};
    w->b = graphpar_bucketscreate(sys, &mine, n);
    stat_addtime(&stat->buckettime, mine.buckettime);
  }
  if (!w->b) sepwork_free(sys, &w);
  return w;
}

// Greedy growing from random seeds: part 0 grows from the seed through the
// best separator moves until it holds half the weight; the best attempt stays.
int32_t growwith(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                 int32_t *sizes, sepwork *ws) {
  graphparstat mine = {};
  sysenv *sys = g->sys;
  double t0 = now(sys);
  int32_t n = g->numnodes;
  sizes[0] = sizes[1] = sizes[2] = 0;
  int64_t W = totalweight(g);
  int32_t A = (int32_t)std::ceil((double)W * opt->imbalance);
  int32_t *p = ws->p, *lab = ws->lab;
  gainbuckets *b = ws->b;
  int32_t rc = 0;
  for (int32_t t = 1; t <= opt->growtrials; t++) {
    memset(b->locked, 0, 2 * (size_t)n);
    graphpar_bucketsreset(&mine, b);
    randperm(gen, n, p);
    int32_t seed = p[0];
    // Labels and packed weights together: all of part 1, then the seed and its list.
    for (int32_t v = 0; v < n; v++) {
      lab[v] = 1;
      b->packed[v] = packweight(1, g->nodeweight[v]);
    }
    lab[seed] = 0;
    b->packed[seed] = packweight(0, g->nodeweight[seed]);
    const int32_t *a = g->adj + g->adjstart[seed];
    for (int32_t e = 0; e < g->adjsize[seed]; e++)
      if (a[e] != seed) {
        lab[a[e]] = 2;
        b->packed[a[e]] = 0;
      }
    int32_t sz[3] = {0, 0, 0};
    for (int32_t k = 0; k < n; k++) {
      int32_t v = p[k];
      sz[lab[v]] += g->nodeweight[v];
      if (lab[v] == 2) {
        setgains(g, b, v, 0, 0);
        b->locked[2 * (int64_t)v + 1] = 1;
      }
    }
    while (2 * (int64_t)sz[0] < W) {
      if (b->top[0] >= b->m) break;
      linknode *front = b->heads[2 * b->top[0]].head;
      if (!front) {
        bucket_advance(b, 0);
        continue;
      }
      movenode<false>(g, &mine, b, lab, front->id, 0, sz, nullptr, nullptr);
    }
    int32_t d = absdiff(sz[0], sz[1]), bd = absdiff(sizes[0], sizes[1]);
    bool better = t == 1 || (sz[2] < sizes[2] && d <= (A > bd ? A : bd)) || (bd > A && d < bd);
    if (better) {
      for (int32_t v = 0; v < n; v++) labels[v] = lab[v];
      sizes[0] = sz[0];
      sizes[1] = sz[1];
      sizes[2] = sz[2];
    }
  }
  if (n > 0 && sizes[2] == 0) {
    int32_t heavy = sizes[1] > sizes[0] ? 1 : 0;
    for (int32_t v = 0; v < n; v++)
      if (labels[v] == heavy) labels[v] = 2;
    sizes[2] = sizes[heavy];
    sizes[heavy] = 0;
  }
  foldstat(stat, &mine);
  stat_since(sys, &stat->growtime, t0);
  return rc;
}

// Weight balance tests of the refinement: a pass best or overall best
// (sizes b) replaces the current one (sizes c).
bool prefer(const int32_t *bs, const int32_t *cs, int32_t A) {
  int32_t db = absdiff(bs[0], bs[1]), dc = absdiff(cs[0], cs[1]);
  if (db > A) return dc > A && db < dc;
  return bs[2] < cs[2] || dc > A;
}

// Passes of separator moves chosen through the gain buckets; each pass keeps
// the best separator it met (rolled back through the move log) and the
// refinement stops after the first pass that does not improve.
int32_t refinewith(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                   int32_t *sizes, sepwork *ws) {
  graphparstat mine = {};
  sysenv *sys = g->sys;
  double t0 = now(sys);
  int32_t n = g->numnodes;
  labelsizes(g, labels, sizes);
  int32_t OB[3] = {sizes[0], sizes[1], sizes[2]};
  int32_t A = (int32_t)std::ceil(((double)sizes[0] + sizes[1] + sizes[2]) * opt->imbalance);
  int64_t logroom = ws->logroom;
  int32_t *p = ws->p;
  int32_t *log = ws->log;
  gainbuckets *b = ws->b;
  int32_t rc = 0;
  mirrorlabels(g, b, labels, n, nullptr);
  // The gains every pass starts from, of its separator nodes: the first
  // pass computes them from the lists, a later one from those of the pass
  // before and the nodes whose labels the kept moves changed (was[y], -1
  // for a node they left as it was). Its separator is mostly that of the
  // pass before, and few nodes change: the sweeps of the changed nodes'
  // lists and of the nodes new in the separator replace those of every
  // separator node's list.
  int32_t *sg = ws->sg, *was = ws->lab, *changed = b->nbrs;
  for (int32_t v = 0; v < n; v++) was[v] = -1;
  int64_t kept = -1;  // the log entries the last pass kept (-1: none yet)
  for (int32_t pass = 1; pass <= opt->klpasses && !rc; pass++) {
    int64_t moves = 0, movesatbest = 0, bad = 0, loglen = 0, logbest = 0;
    int32_t PB[3] = {sizes[0], sizes[1], sizes[2]};
    mine.kliters++;
    memset(b->locked, 0, 2 * (size_t)n);
    graphpar_bucketsreset(&mine, b);
    randperm(gen, n, p);
    if (kept < 0) {
      for (int32_t v = 0; v < n; v++)
        if (labels[v] == 2) {
          uint64_t q = partweights(g, b->packed, v);
          sg[2 * (int64_t)v] = g->nodeweight[v] - highhalf(q);
          sg[2 * (int64_t)v + 1] = g->nodeweight[v] - lowhalf(q);
        }
    } else {
      int32_t nch = 0;
      for (int64_t k = 0; k < kept; k += 3) {
        int32_t y = log[k];
        if (was[y] < 0) {
          was[y] = log[k + 1];
          changed[nch++] = y;
        }
      }
      // A separator node that was one at the last pass start (was -1 or 2)
      // has its gains there: each changed neighbour's weight moves from
      // the side it counted against to the side it counts against now. In
      // unsigned arithmetic: the intermediate sums may pass the int32 range.
      for (int32_t k = 0; k < nch; k++) {
        int32_t y = changed[k], from = was[y], to = labels[y];
        if (from == to) continue;
        const uint32_t wy = (uint32_t)g->nodeweight[y];
        // The gain of side s counts the weight of part 1 - s.
        const uint32_t d0 = (from == 1 ? wy : 0u) - (to == 1 ? wy : 0u);
        const uint32_t d1 = (from == 0 ? wy : 0u) - (to == 0 ? wy : 0u);
        const int32_t *a = g->adj + g->adjstart[y];
        // Without branches (the test is unpredictable): the other nodes get
        // zero added (their start gains are set when they enter).
        for (int32_t e = 0, d = g->adjsize[y]; e < d; e++) {
          int32_t v = a[e];
          const uint32_t keep = 0u - (uint32_t)((labels[v] == 2) & ((was[v] < 0) | (was[v] == 2)));
          sg[2 * (int64_t)v] = (int32_t)((uint32_t)sg[2 * (int64_t)v] + (d0 & keep));
          sg[2 * (int64_t)v + 1] = (int32_t)((uint32_t)sg[2 * (int64_t)v + 1] + (d1 & keep));
        }
      }
      for (int32_t k = 0; k < nch; k++) {
        int32_t y = changed[k];
        if (labels[y] == 2 && was[y] != 2) {
          uint64_t q = partweights(g, b->packed, y);
          sg[2 * (int64_t)y] = g->nodeweight[y] - highhalf(q);
          sg[2 * (int64_t)y + 1] = g->nodeweight[y] - lowhalf(q);
        }
      }
      for (int32_t k = 0; k < nch; k++) was[changed[k]] = -1;
    }
    for (int32_t k = 0; k < n; k++) {
      int32_t v = p[k];
      if (labels[v] != 2) continue;
      for (int32_t t = 0; t < 2; t++) {
        int64_t vs = 2 * (int64_t)v + t;
        b->gain[vs] = sg[vs];
        bucket_insert(b, vs);
      }
    }
    while (b->top[0] < b->m || b->top[1] < b->m) {
      if ((OB[0] < OB[1] ? OB[0] : OB[1]) == 0 || (sizes[0] < sizes[1] ? sizes[0] : sizes[1]) == 0) bad = 0;
      int64_t limit = 10 * movesatbest;
      if (limit < opt->klbadmoves) limit = opt->klbadmoves;
      if (bad > limit) break;
      int32_t s = b->top[1] < b->top[0] ? 1 : 0;
      linklist *list = &b->heads[2 * b->top[s] + s];
      int32_t x = -1;
      while (list->head) {
        int32_t c = list->head->id;
        int64_t cs = 2 * (int64_t)c + s;
        if (!b->locked[cs]) {
          int64_t d = (int64_t)sizes[s] - sizes[1 - s] + 2 * (int64_t)g->nodeweight[c] - b->gain[cs];
          int32_t cur = absdiff(sizes[0], sizes[1]);
          if (d <= (cur > A ? cur : A)) {
            x = c;
            break;
          }
        }
        bucket_remove(b, cs);
      }
      if (x < 0) {
        bucket_advance(b, s);
        continue;
      }
      // Room in the log for the move and the nodes it pulls into the separator.
      int64_t need = loglen + 3 * (1 + (int64_t)g->adjsize[x]);
      if (need > logroom) {
        int64_t room = logroom;
        while (room < need) room *= 2;
        int32_t *grown = SYSENV_REALLOC(sys, int32_t, log, room);
        if (!grown) {
          rc = -1;
          break;
        }
        log = grown;
        logroom = room;
      }
      moves++;
      int32_t gx = b->gain[2 * (int64_t)x + s];
      movenode<true>(g, &mine, b, labels, x, s, sizes, log, &loglen);
      if (gx < 0) mine.klbadmoved++;
      if (sizes[2] < PB[2])
        bad = 0;
      else
        bad++;
      if (prefer(sizes, PB, A)) {
        PB[0] = sizes[0];
        PB[1] = sizes[1];
        PB[2] = sizes[2];
        movesatbest = moves;
        logbest = loglen;
      }
    }
    if (rc) break;
    bool improved = prefer(PB, OB, A);
    int64_t keep = improved ? logbest : 0;
    for (int64_t k = loglen - 3; k >= keep; k -= 3) {
      int32_t v = log[k], old = log[k + 1], nw2 = log[k + 2];
      labels[v] = old;
      b->packed[v] = packweight(old, g->nodeweight[v]);
      sizes[nw2] -= g->nodeweight[v];
      sizes[old] += g->nodeweight[v];
    }
    if (!improved) break;
    kept = keep;
    OB[0] = sizes[0];
    OB[1] = sizes[1];
    OB[2] = sizes[2];
  }
  // Every pass ends rolled back to the best separator met so far (its own
  // best when it improved, its start otherwise): the labels and sizes
  // leaving the loop are the overall best ones, so no copy of the best
  // labels is kept and the final comparison with them has nothing to change.
  ws->log = log;  // grown in place of the old one
  ws->logroom = logroom;
  foldstat(stat, &mine);
  stat_since(sys, &stat->kltime, t0);
  return rc;
}

// Moves separator nodes into the lighter side while a move shrinks the
// weight difference of the parts; nothing when it is within the tolerance.
int32_t rebalancewith(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                      int32_t *sizes, sepwork *ws) {
  graphparstat mine = {};
  sysenv *sys = g->sys;
  double t0 = now(sys);
  int32_t n = g->numnodes;
  labelsizes(g, labels, sizes);
  int32_t A = (int32_t)std::ceil(((double)sizes[0] + sizes[1] + sizes[2]) * opt->imbalance);
  if (absdiff(sizes[0], sizes[1]) <= A) {
    stat_since(sys, &stat->rebaltime, t0);
    return 0;
  }
  // Without arrays of a bisection (a call from outside) it makes its own,
  // only once it has something to do.
  sepwork *own = ws ? nullptr : sepwork_create(sys, stat, n);
  if (!ws) ws = own;
  if (!ws) {
    stat_since(sys, &stat->rebaltime, t0);
    return -1;
  }
  int32_t *p = ws->p;
  gainbuckets *b = ws->b;
  int32_t rc = 0;
  memset(b->locked, 0, 2 * (size_t)n);
  graphpar_bucketsreset(&mine, b);
  mirrorlabels(g, b, labels, n, nullptr);
  randperm(gen, n, p);
  for (int32_t k = 0; k < n; k++)
    if (labels[p[k]] == 2) setgains(g, b, p[k], 0, 1);
  while (b->top[0] < b->m || b->top[1] < b->m) {
    int32_t s = b->top[1] < b->top[0] ? 1 : 0;
    linknode *nd = b->heads[2 * b->top[s] + s].head;
    bool moved = false;
    while (nd) {
      linknode *nn = nd->next;
      int32_t x = nd->id;
      int64_t xs = 2 * (int64_t)x + s;
      if (b->locked[xs]) {
        bucket_remove(b, xs);
      } else {
        int64_t d = (int64_t)sizes[s] - sizes[1 - s] + 2 * (int64_t)g->nodeweight[x] - b->gain[xs];
        if (d < absdiff(sizes[0], sizes[1])) {
          movenode<false>(g, &mine, b, labels, x, s, sizes, nullptr, nullptr);
          moved = true;
          break;
        }
      }
      nd = nn;
    }
    if (!moved) bucket_advance(b, s);
  }
  sepwork_free(sys, &own);
  foldstat(stat, &mine);
  stat_since(sys, &stat->rebaltime, t0);
  return rc;
}

}  // namespace

namespace {

// The public operations make their arrays for the one call: runs step with
// them, -1 when they cannot be made.
template <class Step>
int32_t withownwork(const graph *g, graphparstat *stat, Step step) {
  sepwork *ws = sepwork_create(g->sys, stat, g->numnodes);
  int32_t rc = ws ? step(ws) : -1;
  sepwork_free(g->sys, &ws);
  return rc;
}

}  // namespace

int32_t graphpar_grow(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                      int32_t *sizes) {
  return withownwork(g, stat, [&](sepwork *ws) { return growwith(g, stat, opt, gen, labels, sizes, ws); });
}

int32_t graphpar_refine(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                        int32_t *sizes) {
  return withownwork(g, stat, [&](sepwork *ws) { return refinewith(g, stat, opt, gen, labels, sizes, ws); });
}

int32_t graphpar_rebalance(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen,
                           int32_t *labels, int32_t *sizes) {
  return rebalancewith(g, stat, opt, gen, labels, sizes, nullptr);
}

// ---------------------------------------------------------------------------
// Coarsening by heavy-edge matching.

void graphpar_freelevels(sysenv *sys, coarselevels **levels) {
  coarselevels *L = *levels;
  if (!L) return;
  if (L->maps)
    for (int32_t i = 0; i < L->count; i++) SYSENV_FREE(sys, L->maps[i]);
  if (L->graphs)
    for (int32_t i = 1; i <= L->count; i++) graph_destroy(&L->graphs[i]);
  SYSENV_FREE(sys, L->maps);
  SYSENV_FREE(sys, L->graphs);
  SYSENV_FREE(sys, L);
  *levels = nullptr;
}

// Visits low-degree nodes first (capped degree, ties in random order); each
// takes its unmatched neighbour over the heaviest edge within the weight
// limit, or else a node two hops away with the same degree and neighbour sum.
void graphpar_match(const graph *g, graphparstat *stat, randomgen *gen, int32_t *map, int32_t *first, int32_t *next,
                    int32_t *m, int32_t limit, int32_t *work, int64_t *hash) {
  sysenv *sys = g->sys;
  double t0 = now(sys);
  int32_t n = g->numnodes;
  int32_t *s = work, *order = work + n, *count = work + 2 * (int64_t)n;
  for (int32_t v = 0; v < n; v++) {
    map[v] = -1;
    s[v] = v;
  }
  if (n < 10) {
    for (int32_t k = 0; k < n; k++) {
      int32_t i = drawmod(gen, n), j = drawmod(gen, n);
      int32_t t = s[i];
      s[i] = s[j];
      s[j] = t;
    }
  } else {
    for (int32_t k = 0; k < n / 8; k++) {
      int32_t e = drawmod(gen, n - 3), d = drawmod(gen, n - 3);
      const int32_t pairs[4][2] = {{e, d + 2}, {e + 1, d + 3}, {e + 2, d}, {e + 3, d + 1}};
      for (const auto &pr : pairs) {
        int32_t t = s[pr[0]];
        s[pr[0]] = s[pr[1]];
        s[pr[1]] = t;
      }
    }
  }
  // The neighbour sums (the hashes of nodes with at most 20 neighbours) are
  // compared only on the two-hop path, which few nodes take: each is
  // computed when first asked for (-1 marks one not yet computed; a sum of
  // node numbers is never negative).
  for (int32_t v = 0; v < n; v++) hash[v] = -1;
  auto hashof = [&](int32_t x) {
    if (hash[x] < 0) {
      const int32_t *a = g->adj + g->adjstart[x];
      int64_t h = 0;
      for (int32_t e = 0, d = g->adjsize[x]; e < d; e++) h += a[e];
      hash[x] = h;
    }
    return hash[x];
  };
  int32_t f = n > 0 ? sysenv_int64toint32at(__FILE__, __LINE__, sys, g->numadj / (2 * (int64_t)n)) : 0;
  for (int32_t c = 0; c <= f + 1; c++) count[c] = 0;
  for (int32_t v = 0; v < n; v++) count[(g->adjsize[v] < f ? g->adjsize[v] : f) + 1]++;
  for (int32_t c = 1; c <= f + 1; c++) count[c] += count[c - 1];
  for (int32_t k = 0; k < n; k++) {
    int32_t v = s[k];
    order[count[g->adjsize[v] < f ? g->adjsize[v] : f]++] = v;
  }
  const int32_t *w = g->nodeweight;
  // When every node fits into a node's room, the weight test is left out
  // of its scan (on the fine levels it always passes).
  int32_t wmax = 0;
  for (int32_t v = 0; v < n; v++) wmax = w[v] > wmax ? w[v] : wmax;
  int32_t cm = 0;
  for (int32_t k = 0; k < n; k++) {
    int32_t v = order[k];
    if (map[v] >= 0) continue;
    map[v] = cm;
    first[cm] = v;
    next[v] = -1;
    const int32_t *a = g->adj + g->adjstart[v];
    const int32_t *aw = g->adjweight + g->adjstart[v];
    int32_t deg = g->adjsize[v], bestu = -1, bestw = 0;
    // The three tests are combined through masks, without branches (on
    // plain conditions the compiler branches, and the outcomes are random).
    const int64_t room = (int64_t)limit - w[v];
    if (wmax <= room) {
      for (int32_t e = 0; e < deg; e++) {
        int32_t u = a[e], we = aw[e];
        int32_t take = -(int32_t)((we > bestw) & (map[u] < 0));
        bestw = (we & take) | (bestw & ~take);
        bestu = (u & take) | (bestu & ~take);
      }
    } else {
      for (int32_t e = 0; e < deg; e++) {
        int32_t u = a[e], we = aw[e];
        int32_t take = -(int32_t)((we > bestw) & (map[u] < 0) & ((int64_t)w[u] <= room));
        bestw = (we & take) | (bestw & ~take);
        bestu = (u & take) | (bestu & ~take);
      }
    }
    if (bestu >= 0) {
      map[bestu] = cm;
      next[v] = bestu;
      next[bestu] = -1;
    } else if (w[v] < limit && deg >= 1 && deg <= 20) {
      const int64_t hv = hashof(v);
      for (int32_t e = 0; e < deg && next[v] < 0; e++) {
        int32_t u = a[e];
        int32_t du = g->adjsize[u];
        int32_t step = du >= 50 ? drawmod(gen, du / 10) + 1 : 1;
        const int32_t *ua = g->adj + g->adjstart[u];
        for (int32_t q = 0; q < du; q += step) {
          int32_t x = ua[q];
          // The cheap tests without branches between them; most entries fail them.
          bool near = (x != v) & (map[x] < 0) & (g->adjsize[x] == deg);
          if (near && hashof(x) == hv && (int64_t)w[v] + w[x] <= limit) {
            map[x] = cm;
            next[v] = x;
            next[x] = -1;
            break;
          }
        }
      }
    }
    cm++;
  }
  *m = cm;
  stat_since(sys, &stat->matchtime, t0);
}

namespace {

inline double density(int64_t numadj, int32_t n) { return (double)numadj / ((double)n * (double)(n - 1)); }

inline bool tracing(const graphparopt *opt, int32_t flag) { return opt->msglevel != 0 && (opt->msgflags & flag); }

}  // namespace

int32_t graphpar_coarsen(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen,
                         coarselevels **levels, int32_t cap, int32_t target) {
  sysenv *sys = g->sys;
  int32_t n = g->numnodes;
  double lg = std::ceil(std::log((double)target / (double)n) / std::log(1.0 - opt->minreduce));
  int32_t bound = lg >= 1 ? (lg < 2147483647.0 ? (int32_t)lg : 2147483647) : 1;
  if (cap != 0 && cap < bound) bound = cap;
  double t0 = now(sys);
  *levels = nullptr;
  int32_t *work = SYSENV_ALLOC(sys, int32_t, 8 * (int64_t)n + 4);
  int64_t *hash = SYSENV_ALLOC(sys, int64_t, n > 0 ? n : 1);
  coarselevels *L = SYSENV_CALLOC(sys, coarselevels, 1);
  if (L) {
    L->graphs = SYSENV_CALLOC(sys, graph *, (int64_t)bound + 1);
    L->maps = SYSENV_CALLOC(sys, int32_t *, (int64_t)bound + 1);
  }
  int32_t rc = 0;
  if (!work || !hash || !L || !L->graphs || !L->maps) rc = -1;
  if (!rc) {
    L->graphs[0] = const_cast<graph *>(g);
    L->count = 0;
    if (tracing(opt, 2)) {
      sysenv_printf(sys, "Coarsening:\n");
      sysenv_printf(sys, " %2d: [ %8d  %10lld  %d:%lld %1.4f  ]\n", 0, n, (long long)g->numadj, opt->minpart,
                    (long long)totalweight(g), density(g->numadj, n));
    }
    for (int32_t i = 0; L->count < bound; i++) {
      const graph *fine = L->graphs[i];
      int32_t nf = fine->numnodes;
      if (target >= nf) break;
      int32_t *map = SYSENV_ALLOC(sys, int32_t, nf > 0 ? nf : 1);
      if (!map) {
        rc = -1;
        break;
      }
      L->maps[i] = map;
      int64_t Wi = totalweight(fine);
      int64_t a64 = (3 * Wi) / (2 * (int64_t)opt->minpart);
      int32_t a = a64 < 2147483647 ? (int32_t)a64 : 2147483647;
      int32_t *first = work, *next = work + nf, *room = work + 2 * (int64_t)nf;
      int32_t m = 0;
      graphpar_match(fine, stat, gen, map, first, next, &m, a, work + 4 * (int64_t)nf, hash);
      // Contraction: each coarse node collects the lists of its one or two members.
      double t1 = now(sys);
      for (int32_t c = 0; c < m; c++) {
        int32_t r = 0;
        for (int32_t v = first[c]; v >= 0; v = next[v]) r += fine->adjsize[v];
        room[c] = r;
      }
      graph *coarse = graph_create(sys, m, room);
      if (!coarse) {
        // The map is freed with the levels: count it first.
        SYSENV_FREE(sys, L->maps[i]);
        rc = -1;
        break;
      }
      // at[c'] holds the position in the coarse arrays of c''s entry in the
      // list being built; a position before that list's region marks one not
      // yet listed, so the positions are set once per level and never reset.
      // (The neighbour sums of the matching are done with: their array
      // holds them.) acc[c'] sums the weights of the edges to c' while a
      // list is built; they are written out and cleared once it is complete:
      // summed in place, the weights of the fresh coarse arrays were read
      // back right after being written, which stalled the loop.
      int64_t *at = hash;
      uint32_t *acc = (uint32_t *)(work + 3 * (int64_t)nf);
      for (int32_t c = 0; c < m; c++) {
        at[c] = -1;
        acc[c] = 0;
      }
      int64_t total = 0;
      // The arrays are read into locals: the stores into the coarse lists
      // could otherwise alias the fine list sizes and force reloads.
      const int32_t *fadj = fine->adj, *fadjw = fine->adjweight, *fsize = fine->adjsize, *fw = fine->nodeweight;
      const int64_t *fstart = fine->adjstart;
      int32_t *cadj = coarse->adj, *cadjw = coarse->adjweight;
      const int64_t *cstart = coarse->adjstart;
      for (int32_t c = 0; c < m; c++) {
        int32_t wsum = 0;
        const int64_t base = cstart[c];
        int64_t end = base;  // next free position
        // The entries of the two members that name each other (c itself)
        // are sent to the last position of c's room instead of being
        // skipped under a branch: two such entries exist whenever one does,
        // so the coarse list ends at least two entries short of the room.
        at[c] = base + room[c] - 1;
        for (int32_t v = first[c]; v >= 0; v = next[v]) {
          wsum += fw[v];
          const int32_t *a = fadj + fstart[v];
          const int32_t *aw = fadjw + fstart[v];
          // A new coarse neighbour takes the next free position, a known one
          // keeps its entry: both through one position, without a branch on
          // the marker (the next free position is within the room, which
          // counts every fine entry).
          for (int32_t e = 0, dv = fsize[v]; e < dv; e++) {
            int32_t cc = map[a[e]];
            int64_t old = at[cc];
            bool fresh = old < base;
            int64_t pos = fresh ? end : old;
            at[cc] = pos;
            cadj[pos] = cc;
            acc[cc] += (uint32_t)aw[e];
            end += fresh;
          }
        }
        for (int64_t k = base; k < end; k++) {
          cadjw[k] = (int32_t)acc[cadj[k]];
          acc[cadj[k]] = 0;
        }
        acc[c] = 0;
        int32_t sz = (int32_t)(end - base);
        coarse->adjsize[c] = sz;
        coarse->nodeweight[c] = wsum;
        total += sz;
      }
      coarse->numadj = total;
      stat_since(sys, &stat->steptime, t1);
      L->graphs[i + 1] = coarse;
      L->count = i + 1;
      if (tracing(opt, 2))
        sysenv_printf(sys, " %2d: [ %8d  %10lld  %d:%lld %1.4f  ]\n", i + 1, m, (long long)total, target,
                      (long long)totalweight(coarse), density(total, m));
      if ((double)(nf - m) / (double)nf < opt->minreduce) break;
    }
  }
  SYSENV_FREE(sys, work);
  SYSENV_FREE(sys, hash);
  if (rc)
    graphpar_freelevels(sys, &L);
  else
    *levels = L;
  stat_since(sys, &stat->coarsetime, t0);
  return rc;
}

namespace {

// Initial separator of the coarsest graph: growing, refinement, a rebalance
// of whole components over the two sides, and a move rebalance.
int32_t coarsest(const graph *h, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                 int32_t *sizes, sepwork *ws) {
  sysenv *sys = h->sys;
  int32_t rc = growwith(h, stat, opt, gen, labels, sizes, ws);
  if (!rc) rc = refinewith(h, stat, opt, gen, labels, sizes, ws);
  if (!rc) {
    double t0 = now(sys);
    int32_t n = h->numnodes;
    int32_t *comp = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
    int32_t *stack = SYSENV_ALLOC(sys, int32_t, 2 * (int64_t)n + 2);
    int32_t *cw = SYSENV_ALLOC(sys, int32_t, (int64_t)n + 1);
    int32_t *perm = SYSENV_ALLOC(sys, int32_t, (int64_t)n + 1);
    int32_t *side = SYSENV_ALLOC(sys, int32_t, (int64_t)n + 1);
    if (!comp || !stack || !cw || !perm || !side) {
      rc = -1;
    } else {
      int32_t largest = 0;
      for (int32_t v = 0; v < n; v++)
        if (labels[v] > largest) largest = labels[v];
      int32_t k = graph_componentsexcept(h, comp, labels, largest, stack);
      if (k > 2) {
        for (int32_t c = 0; c <= k; c++) cw[c] = 0;
        for (int32_t v = 0; v < n; v++) {
          if (labels[v] == largest) comp[v] = k;
          cw[comp[v]] += h->nodeweight[v];
        }
        rvector_sortintkeys(k, cw, perm, stack);
        int32_t run[2] = {0, 0};
        for (int32_t q = k - 1; q >= 0; q--) {
          int32_t c = perm[q];
          int32_t sd = run[1] < run[0] ? 1 : 0;
          side[c] = sd;
          run[sd] += cw[c];
        }
        for (int32_t v = 0; v < n; v++)
          if (comp[v] < k) labels[v] = side[comp[v]];
        sizes[0] = run[0];
        sizes[1] = run[1];
      }
    }
    SYSENV_FREE(sys, comp);
    SYSENV_FREE(sys, stack);
    SYSENV_FREE(sys, cw);
    SYSENV_FREE(sys, perm);
    SYSENV_FREE(sys, side);
    stat_since(sys, &stat->rebaltime, t0);
  }
  if (!rc) rc = rebalancewith(h, stat, opt, gen, labels, sizes, ws);
  if (!rc && opt->msglevel > 9 && (opt->msgflags & 8))
    sysenv_printf(sys, "Initial partition:                        (%10d, %10d, %10d)\n", sizes[0], sizes[1],
                  sizes[2]);
  return rc;
}

// Projects labels from level h + 1 down to level 0, refining at each level.
// lab holds the labels of graphs[h + 1] on entry and of graphs[0] on return;
// tmp has room for the node count of graphs[0].
int32_t uncoarsen(const coarselevels *L, int32_t h, graphparstat *stat, const graphparopt *opt, randomgen *gen,
                  int32_t *lab, int32_t *tmp, int32_t *sizes, sepwork *ws) {
  sysenv *sys = L->graphs[0]->sys;
  bool trace = tracing(opt, 2);
  if (trace) sysenv_printf(sys, "Uncoarsening:\n");
  int32_t rc = 0;
  for (int32_t i = h; i >= 0 && !rc; i--) {
    const graph *g = L->graphs[i];
    double t0 = now(sys);
    const int32_t *map = L->maps[i];
    for (int32_t v = 0; v < g->numnodes; v++) tmp[v] = lab[map[v]];
    for (int32_t v = 0; v < g->numnodes; v++) lab[v] = tmp[v];
    stat_since(sys, &stat->uncoarsetime, t0);
    rc = refinewith(g, stat, opt, gen, lab, sizes, ws);
    if (trace)
      sysenv_printf(sys, " %2d: [ %8d  %10lld  %1.4f       (%10d, %10d, %10d) ]\n", i + 1, g->numnodes,
                    (long long)g->numadj, density(g->numadj, g->numnodes), sizes[0], sizes[1], sizes[2]);
  }
  return rc;
}

// One multilevel run: coarsening, initial separator, uncoarsening. labels
// (room for g's nodes) receive g's labels; tmp has the same room; ws has
// room for g.
int32_t multilevel(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t cap,
                   int32_t target, int32_t *labels, int32_t *tmp, int32_t *sizes, sepwork *ws) {
  coarselevels *L = nullptr;
  int32_t rc = graphpar_coarsen(g, stat, opt, gen, &L, cap, target);
  if (rc) return rc;
  rc = coarsest(L->graphs[L->count], stat, opt, gen, labels, sizes, ws);
  if (!rc && L->count > 0) rc = uncoarsen(L, L->count - 1, stat, opt, gen, labels, tmp, sizes, ws);
  graphpar_freelevels(g->sys, &L);
  return rc;
}

struct trialrecord {
  const graph *g;
  int32_t *labels;  // count x n
  int32_t *sizes;   // count x 3
  graphparstat *stat;
  const graphparopt *opt;
  randomgen **gens;
  int32_t result;
};

// Better bisection: lighter separator, then smaller part difference.
bool betterbisection(const int32_t *a, const int32_t *b) {
  if (a[2] != b[2]) return a[2] < b[2];
  return absdiff(a[0], a[1]) < absdiff(b[0], b[1]);
}

}  // namespace

// One trial for a large graph: a first coarsening stage of at most 7 levels
// down to 1 % of the weight, several second-stage attempts below it, and the
// best attempt's labels uncoarsened to the input.
void graphpar_bisecttrial(int32_t t, void *data) {
  trialrecord *rec = static_cast<trialrecord *>(data);
  const graph *g = rec->g;
  sysenv *sys = g->sys;
  const graphparopt *opt = rec->opt;
  graphparstat *stat = rec->stat;
  randomgen *gen = rec->gens[t];
  int32_t n = g->numnodes;
  int32_t *out = rec->labels + (int64_t)t * n, *sizes = rec->sizes + 3 * (int64_t)t;
  int32_t *lab = SYSENV_ALLOC(sys, int32_t, n);
  int32_t *tmp = SYSENV_ALLOC(sys, int32_t, n);
  coarselevels *L1 = nullptr;
  int32_t rc = (lab && tmp) ? 0 : -1;
  if (!rc) {
    int64_t W = totalweight(g);
    int32_t target = (int32_t)(W / 100) > opt->minpart ? (int32_t)(W / 100) : opt->minpart;
    rc = graphpar_coarsen(g, stat, opt, gen, &L1, 7, target);
  }
  sepwork *ws = nullptr;
  if (!rc) {
    ws = sepwork_create(sys, stat, n);
    if (!ws) rc = -1;
  }
  if (!rc) {
    const graph *h1 = L1->graphs[L1->count];
    int32_t sz[3];
    for (int32_t k = 0; k < opt->innertrials && !rc; k++) {
      rc = multilevel(h1, stat, opt, gen, 0, opt->minpart, lab, tmp, sz, ws);
      if (!rc && (k == 0 || betterbisection(sz, sizes))) {
        for (int32_t v = 0; v < h1->numnodes; v++) out[v] = lab[v];
        sizes[0] = sz[0];
        sizes[1] = sz[1];
        sizes[2] = sz[2];
      }
    }
    if (!rc && L1->count > 0) rc = uncoarsen(L1, L1->count - 1, stat, opt, gen, out, tmp, sizes, ws);
  }
  sepwork_free(sys, &ws);
  graphpar_freelevels(sys, &L1);
  SYSENV_FREE(sys, lab);
  SYSENV_FREE(sys, tmp);
  if (rc) setresult(&rec->result, rc);
}

int32_t graphpar_bisect(const graph *g, graphparstat *stat, const graphparopt *opt, int32_t *labels, int32_t *sizes,
                        int32_t trial) {
  sysenv *sys = g->sys;
  int32_t n = g->numnodes;
  int64_t W = totalweight(g);
  if (n == 1 || g->numadj == (int64_t)n * (n - 1)) {
    for (int32_t v = 0; v < n; v++) labels[v] = 2;
    sizes[0] = sizes[1] = 0;
    sizes[2] = (int32_t)W;
    return 0;
  }
  randomgen *gen = randomgen_create(sys);
  if (!gen) return -1;
  double t0 = now(sys);
  int32_t rc = 0;
  if (n < 10000) {
    int32_t *tmp = SYSENV_ALLOC(sys, int32_t, n > 0 ? n : 1);
    sepwork *ws = tmp ? sepwork_create(sys, stat, n) : nullptr;
    rc = ws ? multilevel(g, stat, opt, gen, 0, opt->minpart, labels, tmp, sizes, ws) : -1;
    sepwork_free(sys, &ws);
    SYSENV_FREE(sys, tmp);
    randomgen_delete(&gen);
  } else {
    int32_t T = (trial && opt->parallel) ? parallel_getnumworkers() : 1;
    if (opt->maxtrials > 0 && opt->maxtrials < T) T = opt->maxtrials;
    trialrecord rec = {};
    rec.g = g;
    rec.stat = stat;
    rec.opt = opt;
    rec.labels = SYSENV_ALLOC(sys, int32_t, (int64_t)T * n);
    rec.sizes = SYSENV_ALLOC(sys, int32_t, 3 * (int64_t)T);
    rec.gens = SYSENV_CALLOC(sys, randomgen *, T);
    rc = (rec.labels && rec.sizes && rec.gens) ? 0 : -1;
    // Keys of the other trials are drawn from the reference stream; trial 0
    // starts from the reference state itself.
    for (int32_t t = 1; t < T && !rc; t++) {
      uint32_t k[4];
      for (auto &x : k) x = randomgen_next(gen);
      rec.gens[t] = randomgen_createkey(sys, k[0], k[1], k[2], k[3]);
      if (!rec.gens[t]) rc = -1;
    }
    randomgen_delete(&gen);
    if (!rc) {
      rec.gens[0] = randomgen_create(sys);
      if (!rec.gens[0]) rc = -1;
    }
    if (!rc) {
      parallel_forint(opt->parallel, 0, T, 1, graphpar_bisecttrial, &rec);
      rc = rec.result;
    }
    if (!rc) {
      int32_t b = 0;
      for (int32_t t = 1; t < T; t++)
        if (betterbisection(rec.sizes + 3 * t, rec.sizes + 3 * b)) b = t;
      for (int32_t i = 0; i < 3; i++) sizes[i] = rec.sizes[3 * b + i];
      memcpy(labels, rec.labels + (int64_t)b * n, sizeof(int32_t) * (size_t)n);
    }
    if (rec.gens)
      for (int32_t t = 0; t < T; t++) randomgen_delete(&rec.gens[t]);
    SYSENV_FREE(sys, rec.gens);
    SYSENV_FREE(sys, rec.labels);
    SYSENV_FREE(sys, rec.sizes);
  }
  if (!rc) {
    // Separator nodes touching one part only (and at least two separator
    // nodes) join that part.
    double t1 = now(sys);
    for (int32_t v = 0; v < n; v++) {
      if (labels[v] != 2) continue;
      int32_t c[3] = {0, 0, 0};
      const int32_t *a = g->adj + g->adjstart[v];
      for (int32_t e = 0; e < g->adjsize[v]; e++) c[labels[a[e]]]++;
      int32_t to = -1;
      if (c[0] > 0 && c[1] == 0 && c[2] > 1) to = 0;
      if (c[0] == 0 && c[1] > 0 && c[2] > 1) to = 1;
      if (to >= 0) {
        labels[v] = to;
        sizes[to] += g->nodeweight[v];
        sizes[2] -= g->nodeweight[v];
      }
    }
    stat_since(sys, &stat->trimtime, t1);
    if (tracing(opt, 8))
      sysenv_printf(sys, "Multilevel: nodes = %10d (%10d, %10d, %10d)\n", n, sizes[0], sizes[1], sizes[2]);
  }
  stat_since(sys, &stat->mltime, t0);
  return rc;
}

// ---------------------------------------------------------------------------
// Recursive dissection into block keys.

namespace {

struct halfrecord {
  graph *sub[2];     // subgraph of each part, NULL when it is not dissected further
  int32_t *keys[2];  // key slices, part 0 first
  graphparstat *stat;
  const graphparopt *opt;
  int32_t depth;
  int32_t result;
};

int32_t maxkey(int32_t n, const int32_t *keys) {
  int32_t m = 0;
  for (int32_t i = 0; i < n; i++)
    if (keys[i] > m) m = keys[i];
  return m;
}

}  // namespace

int32_t graphpar_dissect(const graph *g, graphparstat *stat, const graphparopt *opt, int32_t *keys, int32_t d) {
  sysenv *sys = g->sys;
  double t0 = now(sys);
  int32_t n = g->numnodes;
  int64_t n1 = n > 0 ? n : 1;
  // The subgraph extraction needs the map and the rooms (2n); the counts
  // have arrays of their own.
  int64_t wlen = 2 * n1;
  int32_t *comp = SYSENV_ALLOC(sys, int32_t, n1);
  int32_t *csize = SYSENV_ALLOC(sys, int32_t, n1 + 1);
  int32_t *list = SYSENV_ALLOC(sys, int32_t, n1);
  int32_t *keybuf = SYSENV_ALLOC(sys, int32_t, n1);
  int32_t *stack = SYSENV_ALLOC(sys, int32_t, n1);
  int32_t *work = SYSENV_ALLOC(sys, int32_t, wlen);
  int32_t rc = 0;
  if (!comp || !csize || !list || !keybuf || !stack || !work) rc = -1;
  if (!rc) {
    int32_t c = graph_components(g, comp, stack);
    for (int32_t k = 0; k < c; k++) csize[k] = 0;
    for (int32_t v = 0; v < n; v++) csize[comp[v]]++;
    int32_t s = 0;
    for (int32_t k = 0; k < c; k++)
      if (csize[k] > s) s = csize[k];
    if (d == 0) {
      if (c == 1) {
        stat->numcomp = 1;
      } else if (c > 1) {
        stat->numcomp = c;
        stat->maxcomp = s;
        stat->topsep[0] = stat->topsep[1] = stat->topsep[2] = -1;
      }
    } else if (d == 1 && std::atomic_ref<int32_t>(stat->numcomp).load() == 1) {
      stat_max32(&stat->maxcomp, s);
    }
    stat_max32(&stat->depth, d);
    if (opt->msglevel > 1)
      sysenv_printf(sys, "Nested dissection:  # nodes = %10d, # comps = %4d, max comp = %d\n", n, c, s);

    if (s <= opt->leafsize) {
      for (int32_t v = 0; v < n; v++) keys[v] = comp[v];
    } else if (c == 1) {
      int32_t sizes[3];
      rc = graphpar_bisect(g, stat, opt, keys, sizes, d < 2 ? 1 : 0);
      if (!rc) {
        if (d == 0) {
          stat->topsep[0] = sizes[0];
          stat->topsep[1] = sizes[1];
          stat->topsep[2] = sizes[2];
          stat_since(sys, &stat->septime, t0);
        }
        int32_t cnt[3] = {0, 0, 0};
        for (int32_t v = 0; v < n; v++) cnt[keys[v]]++;
        int32_t pos[3] = {0, cnt[0], cnt[0] + cnt[1]};
        for (int32_t v = 0; v < n; v++) list[pos[keys[v]]++] = v;
        int32_t cnt0 = cnt[0], cnt1 = cnt[1];
        halfrecord rec = {};
        rec.stat = stat;
        rec.opt = opt;
        rec.depth = d + 1;
        rec.keys[0] = keybuf;
        rec.keys[1] = keybuf + cnt0;
        if (cnt0 > opt->minpart && d < opt->maxdepth) {
          rec.sub[0] = graph_subgraph(g, cnt0, list, work);
          if (!rec.sub[0]) rc = -1;
        }
        if (!rc && cnt1 > opt->minpart && d < opt->maxdepth) {
          rec.sub[1] = graph_subgraph(g, cnt1, list + cnt0, work);
          if (!rec.sub[1]) rc = -1;
        }
        if (!rc) {
          parallel_forint(opt->parallel, 0, 2, 1, graphpar_dissecthalf, &rec);
          rc = rec.result;
        }
        if (!rc) {
          // Part 0, then part 1, then the separator.
          int32_t next = 0;
          if (rec.sub[0]) {
            for (int32_t i = 0; i < cnt0; i++) keys[list[i]] = keybuf[i];
            next = maxkey(cnt0, keybuf) + 1;
          } else {
            for (int32_t i = 0; i < cnt0; i++) keys[list[i]] = 0;
            next = 1;
          }
          if (rec.sub[1]) {
            for (int32_t i = 0; i < cnt1; i++) keys[list[cnt0 + i]] = next + keybuf[cnt0 + i];
            next += maxkey(cnt1, keybuf + cnt0) + 1;
          } else {
            for (int32_t i = 0; i < cnt1; i++) keys[list[cnt0 + i]] = next;
            next += 1;
          }
          for (int32_t i = cnt0 + cnt1; i < n; i++) keys[list[i]] = next;
        }
        graph_destroy(&rec.sub[0]);
        graph_destroy(&rec.sub[1]);
      }
    } else {
      // Components one after the other, each listed in ascending node order.
      int32_t *cstart = csize;  // becomes the start of each component in list
      int32_t acc = 0;
      for (int32_t k = 0; k < c; k++) {
        int32_t t = cstart[k];
        cstart[k] = acc;
        acc += t;
      }
      cstart[c] = n;
      for (int32_t v = 0; v < n; v++) list[cstart[comp[v]]++] = v;
      for (int32_t k = c; k > 0; k--) cstart[k] = cstart[k - 1];
      cstart[0] = 0;
      int32_t next = 0;
      for (int32_t k = 0; k < c && !rc; k++) {
        const int32_t *nodes = list + cstart[k];
        int32_t P = cstart[k + 1] - cstart[k];
        if (P == 1) {
          keys[nodes[0]] = next++;
        } else if (P == 2) {
          int32_t a = nodes[0], b = nodes[1];
          // The heavier node first; ties put the higher-numbered node first.
          if (g->nodeweight[b] >= g->nodeweight[a]) {
            keys[b] = next;
            keys[a] = next + 1;
          } else {
            keys[a] = next;
            keys[b] = next + 1;
          }
          next += 2;
        } else if (P == 3) {
          int32_t a = nodes[0], b = nodes[1], cc = nodes[2];
          int32_t degsum = g->adjsize[a] + g->adjsize[b] + g->adjsize[cc];
          if (degsum / 2 * 2 == 4) {
            // A path: its middle node last.
            if (g->adjsize[a] == 2) {
              keys[a] = next + 2;
              keys[b] = next;
              keys[cc] = next + 1;
            } else {
              keys[a] = next;
              keys[b] = next + 1;
              keys[cc] = next + 2;
            }
            next += 3;
          } else {
            keys[a] = keys[b] = keys[cc] = next;
            next += 1;
          }
        } else {
          graph *sub = graph_subgraphclosed(g, P, nodes, work);
          if (!sub) {
            rc = -1;
            break;
          }
          rc = graphpar_dissect(sub, stat, opt, keybuf, d + 1);
          if (!rc) {
            for (int32_t i = 0; i < P; i++) keys[nodes[i]] = next + keybuf[i];
            next += maxkey(P, keybuf) + 1;
          }
          graph_destroy(&sub);
        }
      }
    }
  }
  SYSENV_FREE(sys, comp);
  SYSENV_FREE(sys, csize);
  SYSENV_FREE(sys, list);
  SYSENV_FREE(sys, keybuf);
  SYSENV_FREE(sys, stack);
  SYSENV_FREE(sys, work);
  return rc;
}

void graphpar_dissecthalf(int32_t index, void *data) {
  halfrecord *rec = static_cast<halfrecord *>(data);
  if (!rec->sub[index]) return;
  int32_t rc = graphpar_dissect(rec->sub[index], rec->stat, rec->opt, rec->keys[index], rec->depth);
  if (rc) setresult(&rec->result, rc);
}

// ---------------------------------------------------------------------------
// Minimum local fill ordering of a graph, plain or class by class.

int32_t graphpar_mdorder(const graph *g, graphparstat *stat, const int32_t *keys, int32_t *perm) {
  sysenv *sys = g->sys;
  double t0 = now(sys);
  int32_t n = g->numnodes;
  if (keys && maxkey(n, keys) == 0) keys = nullptr;
  int64_t extra = n > 0 ? 2 * (g->adjstart[n - 1] + g->adjsize[n - 1]) : 0;
  symord *so = symord_create(sys, n, extra);
  int32_t *work = nullptr;
  int32_t rc = 0;
  if (!so) {
    rc = -1;
  } else {
    // The degrees go through perm, which is scratch until the ordering fills it.
    for (int32_t v = 0; v < n; v++) perm[v] = g->adjsize[v];
    symord_init(so, n, perm);
    // Node j's neighbours below j, in list order: a leading run of them is
    // inserted as one list (all of them when the list ascends), the rest
    // one by one.
    for (int32_t j = 0; j < n; j++) {
      const int32_t *a = g->adj + g->adjstart[j];
      int32_t e = 0, d = g->adjsize[j];
      while (e < d && a[e] < j) e++;
      symord_addadj(so, j, e, a);
      for (; e < d; e++)
        if (a[e] < j) symord_addedge(so, j, a[e]);
    }
    symord_setprintlevel(so, 0);
    int64_t size = keys ? minlocf_worksizepriority(so) : minlocf_worksize(so);
    work = SYSENV_ALLOC(sys, int32_t, size > 0 ? size : 1);
    if (!work) {
      rc = -1;
    } else if (keys) {
      int64_t nnzl = 0;
      bigint flops;
      bigint_zero(&flops);
      minlocf_orderpriority(so, keys, perm, &nnzl, &flops, 0, size, work);
    } else {
      minlocf_order(so, perm, 0, size, work);
    }
  }
  SYSENV_FREE(sys, work);
  symord_destroy(&so);
  stat_since(sys, keys ? &stat->cmdtime : &stat->mdtime, t0);
  return rc;
}

namespace {

// Factor size of the graph's pattern under an ordering (inverse inv), kept
// with its flops in the statistics; -1 when out of memory. work holds 8n ints. With ascending lists (sorted) each list's
// neighbours below the node form a prefix: their lengths (in the last n ints
// of work) give the analysis one triangle, half the entries of the graph.
// Otherwise both directions of every edge are given; the repeated entries do
// not change the counts.
int64_t factorsize(const graph *g, graphparstat *stat, const int32_t *inv, bool sorted, int32_t *work) {
  double t0 = now(g->sys);
  int32_t n = g->numnodes;
  int64_t nnzl = 0;
  bigint flops;
  bigint_zero(&flops);
  const int32_t *lengths = g->adjsize;
  if (sorted) {
    int32_t *below = work + 7 * (int64_t)n;
    for (int32_t j = 0; j < n; j++) {
      const int32_t *a = g->adj + g->adjstart[j];
      int32_t e = 0, d = g->adjsize[j];
      while (e < d && a[e] < j) e++;
      below[j] = e;
    }
    lengths = below;
  }
  int32_t rc = symord_analyze(g->sys, n, lengths, g->adjstart, g->adj, inv, nullptr, &nnzl, &flops, 0,
                              7 * (int64_t)n, work);
  stat->ordnnzl = nnzl;
  bigint_copy(&stat->ordflops, &flops);
  stat_since(g->sys, &stat->floptime, t0);
  return rc ? -1 : nnzl;
}

// Merges the nodes of identical closed neighbourhoods. Returns the
// compressed graph (NULL with *failed 0 when nothing merges) and group[v].
graph *compressgraph(const graph *g, bool issorted, int32_t *group, int32_t *work, int32_t *failed) {
  sysenv *sys = g->sys;
  int32_t n = g->numnodes;
  *failed = 0;
  graph *sorted = issorted ? const_cast<graph *>(g) : graph_permute(g, nullptr, 0);
  if (!sorted) {
    *failed = 1;
    return nullptr;
  }
  graph *k = graph_createlike(sorted);
  if (!k) {
    if (sorted != g) graph_destroy(&sorted);
    *failed = 1;
    return nullptr;
  }
  // Closed lists: neighbours below j, j itself, neighbours above j.
  for (int32_t j = 0; j < n; j++) {
    const int32_t *a = sorted->adj + sorted->adjstart[j];
    int64_t at = sorted->adjstart[j];
    int32_t e = 0, d = sorted->adjsize[j];
    for (; e < d && a[e] < j; e++) k->adj[at++] = a[e];
    k->adj[at++] = j;
    for (; e < d; e++) k->adj[at++] = a[e];
    k->adjstart[j] = sorted->adjstart[j];
    k->adjsize[j] = sorted->adjcap[j];
  }
  k->numadj = sorted->numadj + n;
  int32_t *list = work, *next = work + n, *pos = work + 2 * (int64_t)n, *rowhead = work + 3 * (int64_t)n,
          *mark = work + 4 * (int64_t)n;
  for (int32_t v = 0; v < n; v++) {
    list[v] = v;
    rowhead[v] = 0;
  }
  int32_t m = n;
  dupsub_classify(sys, n, n, k->adjstart, k->adjsize, k->adj, nullptr, &m, list, next, n, pos, n, rowhead);
  if (m == n) {
    graph_destroy(&k);
    if (sorted != g) graph_destroy(&sorted);
    return nullptr;
  }
  for (int32_t j = 0; j < m; j++)
    for (int32_t v = list[j]; v != n; v = next[v]) group[v] = j;
  // Group j's list: the other groups adjacent to a member, in order of first
  // appearance, with the summed weights of the edges between the groups.
  for (int32_t j = 0; j < m; j++) mark[j] = -1;
  int64_t start = 0, total = 0;
  for (int32_t j = 0; j < m; j++) {
    int32_t sz = 0, w = 0;
    for (int32_t v = list[j]; v != n; v = next[v]) {
      w += sorted->nodeweight[v];
      const int32_t *a = sorted->adj + sorted->adjstart[v];
      const int32_t *aw = sorted->adjweight + sorted->adjstart[v];
      for (int32_t e = 0; e < sorted->adjsize[v]; e++) {
        int32_t h = group[a[e]];
        if (h == j) continue;
        if (mark[h] < 0) {
          mark[h] = sz;
          k->adj[start + sz] = h;
          k->adjweight[start + sz] = aw[e];
          sz++;
        } else {
          k->adjweight[start + mark[h]] += aw[e];
        }
      }
    }
    for (int32_t q = 0; q < sz; q++) mark[k->adj[start + q]] = -1;
    k->adjstart[j] = start;
    k->adjsize[j] = sz;
    k->adjcap[j] = sz + 1;
    k->nodeweight[j] = w;
    total += sz;
    start += sz + 1;
  }
  k->numnodes = m;
  k->numadj = total;
  if (sorted != g) graph_destroy(&sorted);
  return k;
}

}  // namespace

int32_t graphpar_ndorder(const graph *g, graphparstat *stat, const graphparopt *opt, int32_t *perm) {
  sysenv *sys = g->sys;
  double t0 = now(sys);
  int32_t n = g->numnodes;
  int32_t rc = 0;
  bool used = false, stopped = false;
  int32_t *base = nullptr, *inv = nullptr, *keys = nullptr, *group = nullptr, *comp = nullptr, *work = nullptr;
  graph *k = nullptr;
  stat->nodes = stat->compnodes = n;
  if (stat->stopfunc && stat->stopfunc(stat->stophandle, 1)) {
    rc = 1;
    stopped = true;
  }
  int64_t n1 = n > 0 ? n : 1;
  int64_t wsize = 8 * n1;  // compression, and the symbolic analysis (7n, and n for one triangle's lengths)
  // Ascending lists let the analyses read one triangle and the compression skip its sorted copy.
  const bool sorted = n > 0 && graph_issorted(g);
  if (!rc) {
    base = SYSENV_ALLOC(sys, int32_t, n1);
    inv = SYSENV_ALLOC(sys, int32_t, n1);
    keys = SYSENV_ALLOC(sys, int32_t, n1);
    group = SYSENV_ALLOC(sys, int32_t, n1);
    comp = SYSENV_ALLOC(sys, int32_t, n1);
    work = SYSENV_ALLOC(sys, int32_t, wsize);
    if (!base || !inv || !keys || !group || !comp || !work) rc = -1;
  }
  if (!rc) {
    if (opt->givenorder) {
      for (int32_t v = 0; v < n; v++) base[v] = perm[v];
    } else {
      rc = graphpar_mdorder(g, stat, nullptr, base);
    }
  }
  if (!rc) {
    for (int32_t i = 0; i < n; i++) inv[base[i]] = i;
    int64_t nnzl = factorsize(g, stat, inv, sorted, work);
    if (nnzl < 0) {
      rc = -1;
    } else if ((double)g->numadj * opt->mdratio > 2.0 * (double)nnzl) {
      for (int32_t v = 0; v < n; v++) perm[v] = base[v];
    } else {
      used = true;
    }
  }
  if (!rc && used) {
    const graph *d = g;
    if (opt->compress) {
      double tc = now(sys);
      int32_t failed = 0;
      k = compressgraph(g, sorted, group, work, &failed);
      if (failed) rc = -1;
      if (k) d = k;
      stat_since(sys, &stat->comptime, tc);
    }
    if (!rc) {
      stat->compnodes = d->numnodes;
      if (opt->msglevel) {
        double nodes = (double)n;
        sysenv_printf(sys,
                      "Nested dissection ordering.\n  Number of nodes : %1.2e, Number of edges : %1.2e, Density : "
                      "%1.2e\n",
                      (double)d->numnodes, (double)d->numadj, (double)d->numadj / ((nodes - 1) * nodes));
        sysenv_printf(sys, "  Compressed size: %d/%d\n", d->numnodes, n);
      }
      rc = graphpar_dissect(d, stat, opt, comp, 0);
    }
    if (!rc) {
      for (int32_t v = 0; v < n; v++) keys[v] = k ? comp[group[v]] : comp[v];
      rc = graphpar_mdorder(g, stat, keys, perm);
    }
    if (!rc) {
      for (int32_t i = 0; i < n; i++) inv[perm[i]] = i;
      if (factorsize(g, stat, inv, sorted, work) < 0) rc = -1;
    }
  }
  graph_destroy(&k);
  SYSENV_FREE(sys, base);
  SYSENV_FREE(sys, inv);
  SYSENV_FREE(sys, keys);
  SYSENV_FREE(sys, group);
  SYSENV_FREE(sys, comp);
  SYSENV_FREE(sys, work);
  stat_since(sys, &stat->tottime, t0);
  if (rc == 0 && opt->msglevel) {
    if (used) {
      graphpar_printsummary(sys, stat);
      if (opt->msgflags & 1) graphpar_printtiming(sys, stat);
    } else {
      sysenv_printf(sys, "Graph ordering using MD\n");
    }
  }
  if (rc || stopped) return rc;
  if (stat->stopfunc && stat->stopfunc(stat->stophandle, 1)) return 1;
  return 0;
}

// ---------------------------------------------------------------------------
// Digest.

void graphpar_digest(const graph *g, char *buffer) {
  md5_context ctx;
  md5_init(&ctx);
  md5_append(&ctx, &g->numnodes, 4);
  md5_append(&ctx, &g->maxnodes, 4);
  md5_append(&ctx, &g->numadj, 8);
  md5_append(&ctx, &g->maxadj, 8);
  for (int32_t i = 0; i < g->numnodes; i++) {
    md5_append(&ctx, &g->nodeweight[i], 4);
    md5_append(&ctx, &g->adjstart[i], 8);
    md5_append(&ctx, &g->adjsize[i], 4);
    for (int32_t e = 0; e < g->adjsize[i]; e++) {
      md5_append(&ctx, &g->adj[g->adjstart[i] + e], 4);
      md5_append(&ctx, &g->adjweight[g->adjstart[i] + e], 4);
    }
  }
  unsigned char d[16];
  md5_finish(&ctx, d);
  md5_digesttext(d, buffer);
}
