// A search job: what one thread needs to process nodes without touching
// another job's data.
#pragma once
#include <cstdint>

#include "cmio/mem.h"
#include "cmio/prob.h"
#include "cmio/tree.h"

struct lrxi;
struct babjob;
struct nodesel;
struct pseudocost;
struct solpool;
struct opti_relax;

// A cut whose row the job's working problem holds as its own copy: a row
// links into one problem only, and identifiers made in different jobs may
// coincide, so the copy is found by its cut. The entry holds one reference
// to the cut.
struct babjob_cutrow {
  struct cut *c;
  lrxicon *row;
};

// The branching-direction rule: 1 when the up child is preferred.
typedef int32_t (*babjob_branchrulefn)(babjob *job, const var *v, double value);

struct babjob {
  lrxi *owner;
  struct mem *mem;
  struct prob *prob;        // the working problem, the job's copy of the model
  struct tree *tree;
  opti_relax *relax;
  ptrarray *separators;
  struct cutpool *cutpool;
  struct heurlist *heuristics;
  struct heur_divestate *divestate;
  nodesel *selector;
  babjob_branchrulefn branchrule;
  pseudocost *pseudocosts;
  solpool *pool;
  int32_t roundstatus;
  int32_t index;
  int32_t roundnodes;
  int64_t nodebudget;
  int64_t evaluations;
  int64_t heurcharge;
  int64_t roundrelaxs;
  int64_t dualiters;
  int64_t primaliters;
  int32_t itercap;
  int64_t intpntiters;
  babjob_cutrow *cutrows;
  int32_t numcutrows;
  uint64_t cutrowscap;
};

struct lrxi_counters;

// One round of the job: nodes are processed until the store is empty, the
// node budget or the work limit of the round is reached, or a status ends it.
int32_t babjob_loop(babjob *job);
// The thread pool's job function over an array of jobs.
void babjob_runround(int32_t worker, int32_t first, int32_t end, void *jobs);
int32_t node_process(babjob *job);
int32_t node_evaluate(struct node *n, babjob *job, int32_t usecutoff, int32_t *status);
void babjob_resetstats(babjob *job);
void babjob_addstats(const babjob *job, lrxi_counters *c);
// Between rounds: the jobs' queued nodes into the global queue, and back
// out in visits of the jobs in turn.
int32_t lrxi_reclaimnodes(lrxi *o);
int32_t lrxi_distributenodes(lrxi *o, int64_t visits);
// Folds the jobs' solutions, pseudocosts, cuts and counters into the object.
int32_t lrxi_syncround(lrxi *o);
// The simplex iteration cap of node relaxations from the object's own totals.
int32_t lrxi_itercap(const lrxi *o);
// Evaluates the root node in the first job and maps its status to the search's.
int32_t lrxi_solveroot(lrxi *o, int32_t flag, struct node *root);
// 1 when a root evaluation status leaves the search something to do (not
// infeasible, cut off, or infeasible or unbounded).
int32_t lrxi_rootopen(int32_t s);
