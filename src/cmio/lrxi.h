// The MIO object: what the jobs of one mixed-integer optimize share — the
// problem, the global node queue, solution and cut pools, the statistics,
// the thread pool and one search job per thread.
#pragma once
#include <cstdint>

#include "cmio/babjob.h"
#include "cmio/cut.h"
#include "cmio/lrxipqueue.h"
#include "cmio/noderec.h"
#include "cmio/set.h"
#include "cpub/threading.h"

struct opti_relaxenv;
struct pseudocost;

struct lrxi_times {
  double probing;
  double rootpresolve;
  double rootoptimizer;
};

struct lrxi_counters {
  int32_t presolveinfeasible;
  int64_t roundnodes, roundevals, roundheurcharge, roundrelaxs, rounddualiters, roundprimaliters, roundintpntiters;
  int64_t ownnodes;
  int64_t ownrelaxs;
  int64_t owndualiters, ownprimaliters;
  int64_t nodes, evals, heurcharge, relaxs, dualiters, primaliters, intpntiters;
  int64_t rounds;
};

struct lrxi_stats {
  lrxi_times *times;
  lrxi_counters *counters;
};

typedef int32_t (*lrxi_eventfn)(void *data, int32_t code);

struct lrxi {
  sysenv *sys;
  void *mathenv;
  void *bufenv;
  struct mem *mem;
  set *settings;
  babjob **jobs;
  int32_t numjobs;
  opti_relaxenv *relaxenv;
  prob *problem;  // the MIO problem; the root relaxation values live in it
  ptrarray *rootcuts;
  solpool *pool;
  pseudocost *pseudocosts;
  nodepqueue *queue;  // the global node queue
  struct cliquetable *cliquetable;  // built by the presolve
  void *eventdata;
  lrxi_eventfn event;
  int32_t constructed;
  double constructedobj;
  threading *threads;
  lrxi_mutexpair *mutexes;
  lrxi_stats *stats;
  int32_t submip;
  void *rins;
  void *feaspump;
  ptrarray *separators;
  cutpool *cuts;
};

int32_t lrxi_create(struct mem *m, sysenv *sys, void *mathenv, void *bufenv, set *s, lrxi **out);
void lrxi_free(lrxi **po);
int32_t lrxi_createstats(struct mem *m, lrxi_stats **out);
void lrxi_freestats(struct mem *m, lrxi_stats **ps);
void lrxi_setcallback(lrxi *o, void *data, lrxi_eventfn fn);
int32_t lrxi_raiseevent(lrxi *o, int32_t code);
int32_t babjob_create(lrxi *o, int32_t index, babjob **out);
void babjob_free(struct mem *m, babjob **pj);
int64_t lrxi_numopennodes(const lrxi *o);
int32_t lrxi_bestbound(const lrxi *o, double *bound);
// Every job's relaxation side: its relaxation from the MIO problem with the
// stored basis, both parameter profiles and its pseudocost record.
int32_t opti_setupjob(babjob *job, lrxi *o);
int32_t opti_setupjobs(lrxi *o);
// Every job's own copy of the MIO problem, sharing cliques, implications and
// variable bounds.
int32_t prob_setupjobs(lrxi *o);
