/*
 * Creates, runs and frees node selectors, and sets up the one a job searches with. nodesel_create
 * stores the name and the three operations and then runs init; nodesel_select wraps a pick in the
 * timing that feeds the selector's counters. nodesel_install maps a strategy number to a selector
 * and gives the queues the heap orders to go with it.
 */
#include "cmio/nodesel.h"

#include <cstring>
#include <initializer_list>

#include "cmio/lrxi.h"
#include "cmio/timer.h"

static const char *const NODESEL_RESNAMES[] = {"LRXI_NODESEL_RES_NOEXEC", "LRXI_NODESEL_RES_EXEC"};

const char *nodesel_resname(int32_t code) { return code == 0 || code == 1 ? NODESEL_RESNAMES[code] : ""; }

int32_t nodesel_create(mem *m, const char *name, nodesel_initfn init, nodesel_freefn free, nodesel_selectfn select,
                       nodesel **out) {
  *out = nullptr;
  nodesel *s = nullptr;
  if (MEM_ALLOCARRAY(m, s, 1)) return 1;
  if (MEM_DUPARRAY(m, s->name, name, std::strlen(name) + 1)) {
    MEM_FREE(m, s);
    return 1;
  }
  s->init = init;
  s->free = free;
  s->select = select;
  *out = s;  // whole from here: nodesel_free handles a failing init
  if (init) {
    int32_t st = init(s, m);
    if (st) {
      nodesel_free(m, out);
      return st;
    }
  }
  return 0;
}

void nodesel_free(mem *m, nodesel **ps) {
  if (!ps || !*ps) return;
  nodesel *s = *ps;
  if (s->free) s->free(m, s);
  MEM_FREE(m, s->name);
  MEM_FREE(m, *ps);
}

int32_t nodesel_select(nodesel *sel, mem *m, babjob *job, node **out) {
  *out = nullptr;
  return timer_timedcall(m, timer_stats{&sel->selections, &sel->lasttime, &sel->totaltime}, 0,
                         [&] { return sel->select(sel, m, job, out); });
}

int32_t nodesel_install(babjob *job, lrxi *obj, int32_t type) {
  static const struct {
    int32_t countdown, boundperiod, queueboundperiod, order;
  } TYPES[4] = {{-1, 1, 1, 1}, {-1, 0, 0, 1}, {0, 0, 0, 2}, {10, 10, 5, 1}};
  if (type < 0 || type > 3) return 0;
  mem *m = job->mem;
  int32_t st = type == 2 ? nodesel_df_create(m, &job->selector)
                         : nodesel_interleaved_create(m, TYPES[type].countdown, TYPES[type].boundperiod,
                                                      TYPES[type].queueboundperiod, &job->selector);
  for (int32_t order : {0, TYPES[type].order})
    if (!st) st = tree_addorder(job->tree, m, order);
  for (int32_t order : {0, TYPES[type].order})
    if (!st && obj->queue) st = lrxipqueue_addorder(obj->queue, obj->mem, order);
  return st;
}
