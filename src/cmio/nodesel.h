// Node selectors: how a job picks its next node. A selector is a name and
// three operations; the interleaved strategy alternates queue selections by
// best bound or best estimate with dives into fresh children, the depth-first
// strategy takes the deepest node. Every successful selection is timed.
#pragma once
#include <cstdint>

#include "cmio/mem.h"

struct babjob;
struct lrxi;
struct node;
struct nodesel;

typedef int32_t (*nodesel_initfn)(nodesel *sel, mem *m);
typedef void (*nodesel_freefn)(mem *m, nodesel *sel);
typedef int32_t (*nodesel_selectfn)(nodesel *sel, mem *m, babjob *job, node **out);

struct nodesel {
  char *name;
  nodesel_initfn init;
  nodesel_freefn free;
  nodesel_selectfn select;
  void *data;
  int64_t selections;
  double lasttime;
  double totaltime;
};

enum : int32_t { LRXI_NODESEL_RES_NOEXEC = 0, LRXI_NODESEL_RES_EXEC = 1 };
const char *nodesel_resname(int32_t code);

int32_t nodesel_create(mem *m, const char *name, nodesel_initfn init, nodesel_freefn free, nodesel_selectfn select,
                       nodesel **out);
void nodesel_free(mem *m, nodesel **ps);
int32_t nodesel_select(nodesel *sel, mem *m, babjob *job, node **out);
inline const char *nodesel_getname(const nodesel *sel) { return sel->name; }
inline int64_t nodesel_getcount(const nodesel *sel) { return sel->selections; }
int32_t nodesel_install(babjob *job, lrxi *obj, int32_t type);

struct nodesel_interleaveddata {
  int32_t childpicks;
  int32_t divemode;
  int32_t countdown;  // queue selections before the next dive; negative: never dive
  int64_t diveends;
  int64_t queuepicks;
  int32_t boundperiod;
  int32_t queueboundperiod;
};

int32_t nodesel_interleaved_create(mem *m, int32_t countdown, int32_t boundperiod, int32_t queueboundperiod,
                                   nodesel **out);
int32_t nodesel_interleaved_init(nodesel *sel, mem *m);
void nodesel_interleaved_free(mem *m, nodesel *sel);
int32_t nodesel_interleaved_select(nodesel *sel, mem *m, babjob *job, node **out);
int32_t nodesel_df_create(mem *m, nodesel **out);
int32_t nodesel_df_init(nodesel *sel, mem *m);
void nodesel_df_free(mem *m, nodesel *sel);
int32_t nodesel_df_select(nodesel *sel, mem *m, babjob *job, node **out);
