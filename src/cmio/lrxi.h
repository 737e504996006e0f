// The MIO object: what the jobs of one mixed-integer optimize share.
#pragma once
#include <cstdint>

#include "cmio/babjob.h"
#include "cmio/lrxipqueue.h"
#include "cmio/node.h"
#include "cmio/set.h"

struct lrxi {
  sysenv *sys;
  void *mathenv;
  void *bufenv;
  struct mem *mem;
  set *settings;
  prob *problem;  // the MIO problem; the root relaxation values live in it
  babjob **jobs;
  int32_t numjobs;
  nodepqueue *queue;  // the global node queue
  lrxi_mutexpair *mutexes;
};

int64_t lrxi_numopennodes(const lrxi *o);
int32_t lrxi_bestbound(const lrxi *o, double *bound);
