// Multilevel nested dissection of undirected node-weighted graphs: the
// ordering entry, recursive dissection into block keys, multilevel vertex
// bisection with heavy-edge coarsening, greedy separator growing and gain-
// bucket refinement, and the option and statistics records they share.
#pragma once
#include <cstdint>

#include "cpub/bigint.h"
#include "math/parreorder.h"
#include "order/graph.h"

struct sysenv;
struct randomgen;

// Options (defaults from graphpar_optinit).
struct graphparopt {
  int32_t msglevel;     // 0 silent; > 1 per-call dissection lines; > 9 initial partitions
  int32_t msgflags;     // 1 timing summary, 2 coarsening traces, 8 bisection results
  int32_t parallel;     // run dissection halves and bisection trials as parallel loops
  int32_t maxdepth;     // parts are dissected further only below this depth
  int32_t minpart;      // parts of at most this many nodes are not dissected; coarsening target
  double minreduce;     // coarsening stops when a level removes less than this fraction
  int32_t innertrials;  // second-stage attempts per bisection trial
  int32_t growtrials;   // seeds tried by the greedy growing
  int32_t klpasses;     // refinement passes
  int32_t klbadmoves;   // least moves without improvement tolerated in a pass
  double imbalance;     // tolerated part weight difference as a fraction of the total
  int32_t compress;     // merge indistinguishable nodes first
  int32_t givenorder;   // the output array holds an ordering to compare with
  int32_t leafsize;     // graphs whose largest component is at most this are not dissected
  double mdratio;       // threshold of the fill test
  int32_t maxtrials;    // when positive, bound on the parallel bisection trials
};

typedef int32_t (*graphpar_stopfn)(void *handle, int32_t code);

// Statistics of one ordering, shared by parallel branches (updated atomically).
struct graphparstat {
  double tottime, septime, mdtime, cmdtime, floptime, comptime, coarsetime, steptime, matchtime, uncoarsetime,
      growtime, kltime, buckettime, gaintime, movetime, rebaltime, mltime, trimtime;
  int32_t topsep[3];  // top-level part weights and separator; -1 when not connected
  int32_t numcomp;
  int32_t maxcomp;
  int32_t depth;
  int32_t nodes;
  int32_t compnodes;
  int64_t klmoved;
  int64_t klbadmoved;
  int64_t kliters;
  // The factor of the ordering graphpar_ndorder returned, from its last
  // symbolic analysis: off-diagonal entries and flops (sum of c(c + 1)).
  int64_t ordnnzl;
  bigint ordflops;
  graphpar_stopfn stopfunc;
  void *stophandle;
};

void graphpar_optinit(graphparopt *opt);
void graphpar_statinit(sysenv *sys, graphparstat *stat);
void graphpar_printsummary(sysenv *sys, const graphparstat *stat);
void graphpar_printtiming(sysenv *sys, const graphparstat *stat);

// Two-sided gain buckets of the separator moves: the bucket of side s and
// index b is heads[2b + s]; a smaller index is a better gain.
struct gainbuckets {
  int32_t n;
  int32_t *gain;        // gain[2v + s]
  int32_t m;            // buckets per side (128)
  int32_t top[2];       // lowest bucket per side that may hold nodes (m or more: empty)
  linklist *heads;      // 2m lists (heads and links only: their counts are not kept)
  linknode *nodes;      // node of (v, s) at 2v + s
  linknode **inlist;    // the node when (v, s) is in a bucket, else NULL
  uint8_t *where;       // bucket index of (v, s) while it is in a bucket (m = 128 fits a byte)
  int32_t *held;        // n entries: the entries a move places, held back until it puts them into buckets
  int32_t *last;        // 2n entries: the position in held of an entry's last placing in the move
  int32_t *nbrs;        // n entries: a moving node's neighbours of the other part and of the separator
  uint64_t *packed;     // n entries: each node's weight in the half of its part (see graphpar.cpp)
  uint8_t *locked;      // 2n lock flags, one byte each: (v, s) at 2v + s may not move into part s
};

// Bucket index of a gain among m buckets per side: gains 0 and 1 share m/2 - 1.
int32_t graphpar_gainbucket(int32_t m, int32_t gain);
gainbuckets *graphpar_bucketscreate(sysenv *sys, graphparstat *stat, int32_t n);
void graphpar_bucketsreset(graphparstat *stat, gainbuckets *b);
void graphpar_bucketsfree(sysenv *sys, gainbuckets **pb);

// Separator moves and the three separator operations. labels are 0, 1 (the
// parts) or 2 (the separator); sizes are the three label weights; lock holds
// 2n flags (flag 2v + s: v may not move into part s) as a bit vector, which
// graphpar_move copies into and back out of the buckets' byte flags that the
// three operations use themselves. setgain and move take
// a statistics record of the calling operation alone (move counts into it
// without atomics); grow, refine and rebalance fold theirs into the shared
// record when they end. The single gain updates and moves are too short to
// be timed one by one: gaintime and movetime stay zero.
void graphpar_setgain(const graph *g, graphparstat *stat, gainbuckets *b, const int32_t *labels, int32_t v,
                      int32_t side);
void graphpar_move(const graph *g, graphparstat *stat, gainbuckets *b, int32_t *labels, int32_t v, int32_t s,
                   int32_t *sizes, int32_t *lock);
int32_t graphpar_grow(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                      int32_t *sizes);
int32_t graphpar_refine(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen, int32_t *labels,
                        int32_t *sizes);
int32_t graphpar_rebalance(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen,
                           int32_t *labels, int32_t *sizes);

// Coarse levels of the multilevel bisection: graphs[0] is the input (never
// freed here), map i sends a node of graphs[i] to its node in graphs[i + 1].
struct coarselevels {
  graph **graphs;
  int32_t **maps;
  int32_t count;  // graphs[count] is the coarsest
};

int32_t graphpar_coarsen(const graph *g, graphparstat *stat, const graphparopt *opt, randomgen *gen,
                         coarselevels **levels, int32_t cap, int32_t target);
void graphpar_freelevels(sysenv *sys, coarselevels **levels);
void graphpar_match(const graph *g, graphparstat *stat, randomgen *gen, int32_t *map, int32_t *first, int32_t *next,
                    int32_t *m, int32_t limit, int32_t *work, int64_t *hash);
// One bisection trial of a large graph (body of the parallel trial loop).
void graphpar_bisecttrial(int32_t t, void *data);
// Splits a connected graph into parts 0 and 1 and a separator: 0, or -1 when out of memory.
int32_t graphpar_bisect(const graph *g, graphparstat *stat, const graphparopt *opt, int32_t *labels, int32_t *sizes,
                        int32_t trial);

// Block keys by recursive dissection: 0, -1 when out of memory, or the
// bisection's nonzero result.
int32_t graphpar_dissect(const graph *g, graphparstat *stat, const graphparopt *opt, int32_t *keys, int32_t depth);
// One half of a dissection step (body of the parallel loop over the two halves).
void graphpar_dissecthalf(int32_t index, void *data);

// Fill-reducing ordering by nested dissection: 0, 1 when stopped, -1 when out
// of memory or a step failed. perm is input with givenorder, output always.
int32_t graphpar_ndorder(const graph *g, graphparstat *stat, const graphparopt *opt, int32_t *perm);
// Minimum local fill ordering of the graph, class by class in increasing key
// when keys are given: 0, or -1 when out of memory.
int32_t graphpar_mdorder(const graph *g, graphparstat *stat, const int32_t *keys, int32_t *perm);
// MD5 digest of the graph as 47 characters "XX-..-XX" into a buffer of 49 bytes or more.
void graphpar_digest(const graph *g, char *buffer);
