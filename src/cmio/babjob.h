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
  void *heuristics;
  void *divestate;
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
  int32_t roundrelaxs;
  int64_t dualiters;
  int64_t primaliters;
  int32_t itercap;
  int64_t intpntiters;
};
